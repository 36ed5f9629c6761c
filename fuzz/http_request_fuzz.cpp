// The HTTP request path on arbitrary bytes: a request as the server's parser reads it, then the
// answer the server gives it (Host check, methods, path decoding, the read window, the origin
// rules of the token scripts, validators), with the answer's own promises checked: its length
// matches its body, no path that climbs out of the application is served, the access token goes
// only to requests from the server's own origin, a read window is one the parser could give.
//
// The first input byte picks the mode (window or cloud); the rest is the request.
#include "app/runtime.h"
#include "check.h"
#include "core/config/settings.h"
#include "core/system/mainthread.h"
#include "core/text/text.h"
#include "kit/authbasic.h"
#include "server/corserver.h"
#include "server/http_answer.h"

#include <algorithm>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace http = boost::beast::http;

namespace {

// An application in a temporary directory, started as the runtime starts it, without the
// listener: answers are computed, not sent, and the port is 0.
bool setUp() {
    mainthread::init();
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::abort();
    }
    std::filesystem::path app = pattern;
    std::filesystem::create_directories(app / "docs");
    std::filesystem::create_directories(app / "js");
    std::ofstream(app / "corvane.config.json")
        << R"({"tokenSecurity": "none", "singlePageServe": true,
              "serverHeaders": {"X-Frame-Options": "DENY"},
              "logging": {"enabled": false, "writeToLogFile": false}})";
    std::ofstream(app / "index.html") << "root";
    std::ofstream(app / "docs" / "index.html") << "docs";
    std::ofstream(app / "ten.txt") << "0123456789";
    std::ofstream(app / "js" / "corvane.js") << "/*library*/";
    runtime::StartOptions options;
    options.handleSignals = false;
    runtime::start(nlohmann::json::array({(app / "corvane").string(), "--path=" + app.string(),
                                          "--res-mode=directory"}),
                   options);
    return true;
}

bool hasClimbingComponent(const std::string& target) {
    std::string path = helpers::urldecode(target.substr(0, target.find('?')));
    path = path.substr(0, path.find('?'));
    for (const auto& component : helpers::split(path, '/')) {
        if (component == "..") {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    if (size < 1) {
        return 0;
    }
    settings::setMode(data[0] & 1 ? "cloud" : "window");
    bool cloud = settings::getMode() == settings::cloud;

    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    boost::system::error_code error;
    parser.put(boost::asio::buffer(data + 1, size - 1), error);
    if (error || !parser.is_header_done()) {
        return 0;
    }
    const auto& request = parser.get();
    corserver::HttpRequest view = corserver::viewOf(request);

    // The read window is one the Range rule allows.
    std::string range(view.range);
    auto window = corserver::__getFileReaderOptionsFromHeaders(range);
    if (window.pos >= 0) {
        check(range.rfind("bytes=", 0) == 0);
        check(window.size == -1 || window.size >= 1);
    } else {
        check(window.pos == -1 && window.size == -1);
    }

    int admitted = corserver::__admitWebSocket(view);
    check(admitted == 101 || admitted == 403);

    corserver::HttpAnswer answer = corserver::__answerHttp(view);
    const int statuses[] = {200, 206, 304, 400, 403, 404, 405, 416, 500, 503};
    check(std::find(std::begin(statuses), std::end(statuses), answer.status) != std::end(statuses));
    int64_t body = static_cast<int64_t>(answer.data.size()) + answer.file.length();
    check(answer.contentLength == -1 ? body == 0 : answer.contentLength >= body);
    if (view.method == "GET") {
        check(answer.contentLength == body || answer.status == 304);
    }
    if (view.method != "GET" && view.method != "HEAD") {
        check(answer.status == 405 || answer.status == 403);
    }
    std::string target(view.target);
    if (answer.status == 200 || answer.status == 206) {
        check(!hasClimbingComponent(target));
        check(cloud || corserver::__isLoopbackHost(std::string(view.host), 0));
    }
    // The access token reaches only a request from the server's own origin.
    if (answer.data.find(authbasic::getTokenInternal()) != std::string::npos) {
        check(corserver::__isSameOrigin(view.origin, view.host) &&
              corserver::__isSameOrigin(view.referer, view.host));
        check(view.secFetchSite.empty() || view.secFetchSite == "same-origin" ||
              view.secFetchSite == "none");
    }
    for (const auto& [name, value] : answer.headers) {
        check(name.find_first_of("\r\n") == std::string::npos);
        check(value.find_first_of("\r\n") == std::string::npos);
    }
    return 0;
}
