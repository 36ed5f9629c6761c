#include "api/net/net.h"

#include "core/log.h"
#include "core/text/json_text.h"
#include "kit/kit.h"

#include <strings.h>

using json = nlohmann::json;

namespace net {
namespace {

// The string members of an object member, in key order; the others are passed over.
Fields stringFields(const json& input, const char* name) {
    kit::StringMap members = kit::stringMembers(input, name);
    return {members.begin(), members.end()};
}

// A header name is a token; a value holds no line break or NUL, which would let the request
// carry headers (or a second request) that the page did not name.
bool isToken(const std::string& name) {
    static const std::string extra = "!#$%&'*+-.^_`|~";
    if (name.empty()) {
        return false;
    }
    for (unsigned char c : name) {
        if (!std::isalnum(c) && extra.find(static_cast<char>(c)) == std::string::npos) {
            return false;
        }
    }
    return true;
}

bool isFieldValue(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

const std::string* firstHeader(const Fields& headers, const char* name) {
    for (const auto& [key, value] : headers) {
        if (::strcasecmp(key.c_str(), name) == 0) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace

// The URL pattern "^(https?)://([^/]+)(/.*)?$", matched by hand: a URL can be as long as a
// message, and a backtracking matcher would need stack in proportion. Control characters
// (which "." would not match at the line breaks, and which no URL may hold) fail it anywhere.
bool splitUrl(const std::string& url, Request& request) {
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    size_t start = 0;
    if (url.compare(0, 7, "http://") == 0) {
        request.scheme = "http";
        start = 7;
    } else if (url.compare(0, 8, "https://") == 0) {
        request.scheme = "https";
        start = 8;
    } else {
        return false;
    }
    size_t slash = url.find('/', start);
    request.authority = url.substr(start, slash == std::string::npos ? slash : slash - start);
    request.path = slash == std::string::npos ? "/" : url.substr(slash);
    return !request.authority.empty();
}

namespace controllers {

json request(const json& input) {
    if (auto missing = kit::require(input, {"url"})) {
        return *missing;
    }
    Request request;
    if (!splitUrl(kit::get<std::string>(input, "url"), request)) {
        return kit::invalid("url", "must be an http or https address");
    }
    request.timeoutMs = std::max<int64_t>(kit::optional<int64_t>(input, "timeout", 0), 0);
    request.params = stringFields(input, "params");
    request.headers = stringFields(input, "headers");
    // Used only with both members; an `auth` that is not an object has neither.
    json auth = kit::optional<json>(input, "auth", nullptr);
    if (kit::has(auth, "username") && kit::has(auth, "password")) {
        request.auth.emplace(kit::get<std::string>(auth, "username"),
                             kit::get<std::string>(auth, "password"));
    }
    // Text, or bytes from a binary message, sent as they are.
    if (kit::has(input, "body") && input["body"].is_binary()) {
        const auto& raw = input["body"].get_binary();
        request.body.assign(raw.begin(), raw.end());
    } else {
        request.body = kit::optional<std::string>(input, "body", "");
    }
    request.allowRedirects = kit::optional<bool>(input, "allowRedirects", false);
    request.encodePath = kit::optional<bool>(input, "encodePath", true);
    request.keepAlive = kit::optional<bool>(input, "keepAlive", false);
    if (kit::has(input, "contentType")) {
        auto type = kit::get<std::string>(input, "contentType");
        request.contentType = type.empty() ? "application/json" : type;
    }
    request.method = kit::optional<std::string>(input, "method", "GET");

    for (const auto& [name, value] : request.headers) {
        if (!isToken(name) || !isFieldValue(value)) {
            debug::log(debug::WARNING, "net.request: refused the header \"" + name +
                                           "\", whose name or value could carry another header");
            return kit::failure(errors::CE_NW_HTTPERR, "Invalid headers");
        }
    }
    if (request.contentType && !isFieldValue(*request.contentType)) {
        return kit::failure(errors::CE_NW_HTTPERR, "Invalid headers");
    }

    Outcome outcome = send(std::move(request));
    if (!outcome.response) {
        return kit::failure(outcome.code, outcome.detail);
    }
    Response& response = *outcome.response;
    json headers = json::object();
    for (const auto& [name, value] : response.headers) {
        headers.emplace(name, value); // the first of repeated headers
    }
    const std::string* cookie = firstHeader(response.headers, "Set-Cookie");
    const std::string* type = firstHeader(response.headers, "Content-Type");
    json value = json::object();
    value["status"] = response.status;
    value["statusText"] = std::move(response.statusText);
    value["cookies"] = cookie ? *cookie : "";
    value["contentType"] = type ? *type : "";
    value["headers"] = std::move(headers);
    value["location"] = std::move(response.location);
    value["version"] = std::move(response.version);
    // Text kept as bytes: raw in a binary message to a client that takes them (the bytes as the
    // server sent them), a string in JSON text.
    value["body"] = json::binary(std::move(response.body), helpers::kTextBytes);
    return kit::success(std::move(value));
}

} // namespace controllers

const kit::MethodTable& methods() {
    static const kit::MethodTable table{
        {"net.request", controllers::request},
    };
    return table;
}

} // namespace net
