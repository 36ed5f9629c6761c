#include "api/net/net.h"

#include "core/log.h"
#include "core/text/json_text.h"
#include "kit/kit.h"

#include <strings.h>

using json = nlohmann::json;

namespace net {
namespace {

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

json request(const kit::Call& call) {
    Request request;
    if (!splitUrl(call.string("url"), request)) {
        return kit::invalid("url", "must be an http or https address");
    }
    request.timeoutMs = std::max<int64_t>(call.integer("timeout"), 0);
    kit::StringMap params = call.stringMembers("params");
    kit::StringMap headerMembers = call.stringMembers("headers");
    request.params = {params.begin(), params.end()};
    request.headers = {headerMembers.begin(), headerMembers.end()};
    // Used only with both members; an `auth` that is not an object has neither.
    const json& auth = call.value("auth");
    if (kit::has(auth, "username") && kit::has(auth, "password")) {
        request.auth.emplace(kit::get<std::string>(auth, "username"),
                             kit::get<std::string>(auth, "password"));
    }
    // Text, or bytes from a binary message, sent as they are.
    auto body = call.bytes("body");
    request.body.assign(body->data(), body->data() + body->size());
    request.allowRedirects = call.boolean("allowRedirects");
    request.encodePath = call.boolean("encodePath");
    request.keepAlive = call.boolean("keepAlive");
    if (call.has("contentType")) {
        const auto& type = call.string("contentType");
        request.contentType = type.empty() ? "application/json" : type;
    }
    request.method = call.string("method");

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
    using namespace kit::rows;
    static const kit::MethodTable table{
        {"net.request",
         controllers::request,
         "An HTTP request made by the runtime (HTTP/1.1 or HTTP/2, certificates verified "
         "against the system's authorities); 4xx and 5xx answers are successes too.",
         {{"url", text(), required,
           "An absolute http:// or https:// address; anything else is "
           "answered as if `url` were missing."},
          {"method",
           choice({"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"}).named("HttpMethod"),
           byDefault("GET"), "The request method."},
          {"timeout", integer(), byDefault(0),
           "Milliseconds for the whole request; 0 (or less) for none."},
          {"params", map(text()).lenient(), optional,
           "Query parameters added to the address; members that are not strings are passed "
           "over."},
          {"headers", map(text()).lenient(), optional,
           "Request headers; members that are not strings are passed over, and a name or value "
           "that could carry another header fails the request (CE_NW_HTTPERR)."},
          {"auth",
           object({{"username", text(), required, ""}, {"password", text(), required, ""}})
               .lenient(),
           optional, "Basic authentication, used only with both members."},
          {"body", textOrBytes(), byDefault(""),
           "Text, or bytes sent as they are (to a runtime without binary messages, as UTF-8 "
           "text)."},
          {"contentType", text(), optional,
           "The body's Content-Type; \"\" sends \"application/json\"."},
          {"allowRedirects", boolean(), byDefault(false), "Follow redirections."},
          {"encodePath", boolean(), byDefault(true), "Percent-encode the address's path."},
          {"keepAlive", boolean(), byDefault(false), "Keep the connection for later requests."}},
         value(
             object(
                 {{"status", integer(), required,
                   "The response's status, any of them (404 and 500 too)."},
                  {"statusText", text(), required, ""},
                  {"body", text(), required, "The response's body as text."},
                  {"headers", map(text()), required, "The first of each repeated header, by name."},
                  {"cookies", text(), required, "The first Set-Cookie header; \"\" when none."},
                  {"contentType", text(), required, "\"\" when the server sent none."},
                  {"location", text(), required, "Where a redirection led; \"\" when none."},
                  {"version", text(), required, "The HTTP version spoken."}})
                 .named("HttpResponse"))},
    };
    return table;
}

} // namespace net
