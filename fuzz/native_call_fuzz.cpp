// A native call's payload on arbitrary bytes: parsing, the nesting limit and the router's checks,
// through the same function the call thread runs. A payload gets a reply exactly when it is a
// JSON object (nested at most 1000 levels) with string members id, method and accessToken; the
// reply is one JSON object with its members in key order that echoes the id and the method, and
// a wrong token is answered with the token error whatever else the call holds.
//
// "@TOKEN@" in the input is replaced with the real access token, so that inputs reach the
// checks behind it.
#include "app/runtime.h"
#include "check.h"
#include "core/config/settings.h"
#include "core/system/mainthread.h"
#include "kit/authbasic.h"
#include "server/calls.h"
#include "server/wire.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

using json = nlohmann::json;

namespace {

// Cloud mode with the API on and a few harmless methods allowed (window methods are discarded
// in cloud mode); events go nowhere, the log is off.
bool setUp() {
    mainthread::init();
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::abort();
    }
    std::filesystem::path app = pattern;
    std::ofstream(app / "corvane.config.json")
        << R"({"defaultMode": "cloud", "enableNativeAPI": true,
              "nativeAllowList": ["debug.*", "events.*", "server.getMounts", "window.*"],
              "logging": {"enabled": false, "writeToLogFile": false}})";
    runtime::StartOptions options;
    options.handleSignals = false;
    runtime::start(nlohmann::json::array({(app / "corvane").string(), "--path=" + app.string(),
                                          "--res-mode=directory"}),
                   options);
    return true;
}

// The nesting the payload reaches (its deepest run of open brackets), or -1 when it is not JSON.
int depthOf(const std::string& text) {
    if (!json::accept(text)) {
        return -1;
    }
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    std::string payload(reinterpret_cast<const char*>(data), size);
    for (size_t at = payload.find("@TOKEN@"); at != std::string::npos;
         at = payload.find("@TOKEN@", at)) {
        payload.replace(at, 7, authbasic::getTokenInternal());
    }
    // What the payload is, judged independently of the server's parser (only when its depth
    // cannot exhaust the stack of this judge).
    json request = json(json::value_t::discarded);
    bool deep = false;
    if (payload.size() <= 200000) {
        int depth = depthOf(payload);
        deep = depth > 1000;
        // The library takes a NUL byte for the end of its input; no JSON text holds one (not even
        // inside a string), so such a payload is never a call.
        if (depth >= 0 && !deep && payload.find('\0') == std::string::npos) {
            request = json::parse(payload);
        }
        // The server's own reader reads what the library reads, and refuses the rest (a NUL byte
        // ends the library's input early; the reader refuses it).
        json read = corserver::wire::parseJson(payload);
        if (!deep && payload.find('\0') == std::string::npos) {
            check(read.is_discarded() == (depth < 0));
        }
        if (!read.is_discarded()) {
            check(!deep && read.dump() == request.dump());
        }
    }
    auto isText = [&](const char* key) {
        return request.is_object() && request.contains(key) && request[key].is_string();
    };
    bool isCall = isText("id") && isText("method") && isText("accessToken");

    std::string consumed = payload;
    auto reply = corserver::handleMessage(consumed);
    if (payload.size() > 200000) {
        return 0;
    }
    check(reply.has_value() == isCall);
    if (!reply) {
        return 0;
    }
    // {"data":...,"id":...,"method":...}: one object, its members in key order.
    check(reply->rfind("{\"data\":", 0) == 0);
    json answer = json::parse(*reply);
    check(answer.is_object() && answer.size() == 3 && answer.contains("data"));
    check(answer["id"] == request["id"] && answer["method"] == request["method"]);
    size_t id = reply->rfind(",\"id\":");
    size_t method = reply->rfind(",\"method\":");
    check(id != std::string::npos && method != std::string::npos && id < method);
    if (request["accessToken"] != authbasic::getTokenInternal()) {
        check(answer["data"]["error"]["code"] == "CE_RT_INVTOKN");
    }
    return 0;
}
