#include "server/http_answer.h"

#include "core/config/settings.h"
#include "core/log.h"
#include "core/text/html.h"
#include "kit/authbasic.h"
#include "server/corserver.h"
#include "server/listener.h"
#include "server/parked.h"
#include "server/router.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <functional>

using json = nlohmann::json;

namespace corserver {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The framing of a response belongs to the connection: a configured header must not change it.
bool isFramingHeader(std::string_view name) {
    return equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Connection") ||
           equalsIgnoringCase(name, "Transfer-Encoding");
}

bool isHeaderText(std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos;
}

// Sets a header, replacing one of the same name (names compare without case).
void setHeader(std::vector<std::pair<std::string, std::string>>& headers, std::string name,
               std::string value) {
    for (auto& header : headers) {
        if (equalsIgnoringCase(header.first, name)) {
            header = {std::move(name), std::move(value)};
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

void removeHeader(std::vector<std::pair<std::string, std::string>>& headers,
                  std::string_view name) {
    for (auto it = headers.begin(); it != headers.end();) {
        it = equalsIgnoringCase(it->first, name) ? headers.erase(it) : it + 1;
    }
}

void applyConfigHeaders(HttpAnswer& answer) {
    json headers = settings::getOptionForCurrentMode("serverHeaders");
    if (!headers.is_object()) {
        return;
    }
    for (const auto& [name, value] : headers.items()) {
        if (value.is_string() && !isFramingHeader(name) && isHeaderText(name) &&
            isHeaderText(value.get_ref<const std::string&>())) {
            setHeader(answer.headers, name, value.get<std::string>());
        }
    }
}

// The opaque tags of an If-None-Match value match `etag` (weak comparison), or it is "*".
bool noneMatchHits(std::string_view list, std::string_view etag) {
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        std::string_view item =
            list.substr(at, end == std::string_view::npos ? list.npos : end - at);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (item == "*") {
            return true;
        }
        if (item.substr(0, 2) == "W/") {
            item.remove_prefix(2);
        }
        if (item == etag) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        at = end + 1;
    }
    return false;
}

// Cloud mode: validators on application files, and 304 when the client's copy is current.
void applyValidators(const HttpRequest& request, const router::Response& response,
                     HttpAnswer& answer) {
    if (response.version.empty() || (answer.status != 200 && answer.status != 206)) {
        return;
    }
    std::string etag = "\"" + response.version + "\"";
    setHeader(answer.headers, "ETag", etag);
    if (response.modifiedAt >= 0) {
        setHeader(answer.headers, "Last-Modified", __httpDate(response.modifiedAt));
    }
    bool current = false;
    if (!request.ifNoneMatch.empty()) {
        current = noneMatchHits(request.ifNoneMatch, etag);
    } else if (!request.ifModifiedSince.empty() && response.modifiedAt >= 0) {
        auto since = __parseHttpDate(request.ifModifiedSince);
        current = since && response.modifiedAt <= *since;
    }
    if (current) {
        answer.status = 304;
        for (const char* name : {"Content-Type", "Content-Range", "Accept-Ranges"}) {
            removeHeader(answer.headers, name);
        }
    }
}

// The bytes a binary message left at this address (parked.h), once: a GET takes them; a HEAD
// would spend them on nobody, and is refused.
HttpAnswer parkedBytes(const HttpRequest& request, bool head) {
    HttpAnswer answer;
    answer.headers.emplace_back("Cache-Control", "no-store");
    answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (head) {
        answer.status = 405;
        answer.headers.emplace_back("Allow", "GET");
        return answer;
    }
    parked::Bytes bytes = parked::take(request.target);
    if (!bytes) {
        answer.status = 404;
        answer.headers.emplace_back("Content-Type", router::kErrorContentType);
        return answer;
    }
    answer.headers.emplace_back("Content-Type", "application/octet-stream");
    answer.file = fs::FileWindow(reinterpret_cast<const char*>(bytes->data()),
                                 static_cast<int64_t>(bytes->size()));
    answer.contentLength = static_cast<int64_t>(bytes->size());
    answer.owner = std::move(bytes);
    return answer;
}

// Set by start-up before the server starts, called on the I/O thread.
std::function<void()> launchHook;

bool isBrowserMode() {
    return settings::getMode() == settings::browser || settings::getMode() == settings::chrome;
}

// The browser's way in (browser and chrome modes): the one-time launch code of the page the
// runtime had the browser open is exchanged for the session cookie, and the browser goes on to
// the application's page. The cookie is the browser's alone: HttpOnly, so no script reads it,
// and SameSite=Strict, so no request another site makes carries it.
HttpAnswer launchAnswer(const HttpRequest& request, bool head) {
    HttpAnswer answer;
    answer.headers.emplace_back("Cache-Control", "no-store");
    answer.headers.emplace_back("Referrer-Policy", "no-referrer");
    answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (!isBrowserMode()) {
        answer.status = 404;
        answer.headers.emplace_back("Content-Type", router::kErrorContentType);
        answer.data = "404 Not Found\n";
        answer.contentLength = static_cast<int64_t>(answer.data.size());
        return answer;
    }
    if (head) {
        // A HEAD would spend the code on nobody.
        answer.status = 405;
        answer.headers.emplace_back("Allow", "GET");
        return answer;
    }
    std::string_view code = request.target.substr(kLaunchPrefix.size());
    code = code.substr(0, code.find_first_of("?#"));
    auto secret = authbasic::redeemLaunchCode(code);
    if (!secret) {
        debug::log(debug::WARNING, "A launch of the application in the browser was refused: its "
                                   "code is not this runtime's, or was used already (a browser "
                                   "comes in once per start of the application).");
        answer.status = 403;
        answer.headers.emplace_back("Content-Type", router::kErrorContentType);
        answer.data = "This launch of the application was used already, or is not this "
                      "application's. Start the application again.\n";
        answer.contentLength = static_cast<int64_t>(answer.data.size());
        return answer;
    }
    if (launchHook) {
        launchHook();
    }
    json url = settings::getOptionForCurrentMode("url");
    std::string target = url.is_string() && !url.get_ref<const std::string&>().empty() &&
                                 url.get_ref<const std::string&>().front() == '/'
                             ? url.get<std::string>()
                             : "/";
    answer.headers.emplace_back("Set-Cookie", __sessionCookieName(boundPort()) + "=" + *secret +
                                                  "; Path=/; HttpOnly; SameSite=Strict");
    answer.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    answer.data = helpers::pageGoingTo(target, settings::getAppId());
    answer.contentLength = static_cast<int64_t>(answer.data.size());
    debug::log(debug::INFO, "The browser came in through the application's launch.");
    return answer;
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::string __sessionCookieName(int port) {
    return "corvane_session_" + std::to_string(port);
}

bool __hasSession(std::string_view cookies, int port) {
    std::string name = __sessionCookieName(port);
    while (!cookies.empty()) {
        size_t end = cookies.find(';');
        std::string_view pair = cookies.substr(0, end);
        cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) {
            pair.remove_prefix(1);
        }
        while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) {
            pair.remove_suffix(1);
        }
        size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name &&
            authbasic::verifySession(pair.substr(equals + 1))) {
            return true;
        }
    }
    return false;
}

bool __isSameOrigin(std::string_view value, std::string_view host) {
    if (value.empty()) {
        return true;
    }
    size_t scheme = value.find("://");
    if (scheme == std::string_view::npos) {
        return false; // "null", or not an address at all
    }
    std::string_view name = value.substr(0, scheme);
    if (!equalsIgnoringCase(name, "http") && !equalsIgnoringCase(name, "https")) {
        return false;
    }
    std::string_view authority = value.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // A user part ("http://host@evil.example") names the host after it.
    if (authority.find('@') != std::string_view::npos) {
        return false;
    }
    return !authority.empty() && equalsIgnoringCase(authority, host);
}

HttpAnswer __answerHttp(const HttpRequest& request) {
    HttpAnswer answer;
    // Outside cloud mode only this machine's own names are served, so a page from elsewhere
    // cannot reach the application's files by pointing a name of its own at 127.0.0.1.
    if (settings::getMode() != settings::cloud &&
        !__isLoopbackHost(std::string(request.host), boundPort())) {
        answer.status = 403;
        return answer;
    }
    bool head = request.method == "HEAD";
    if (request.method != "GET" && !head) {
        // A body that may follow is not read: the connection ends after the answer.
        answer.status = 405;
        answer.headers.emplace_back("Allow", "GET, HEAD");
        answer.close = true;
        return answer;
    }
    // A target that does not start with "/" ("-x/y", "*") would be joined to the document root
    // or the application directory as a sibling name.
    if (request.target.empty() || request.target[0] != '/') {
        answer.status = 400;
        return answer;
    }
    if (request.target.substr(0, parked::kPathPrefix.size()) == parked::kPathPrefix) {
        return parkedBytes(request, head);
    }
    if (request.target.substr(0, kLaunchPrefix.size()) == kLaunchPrefix) {
        return launchAnswer(request, head);
    }
    std::string resource = getDocumentRoot();
    resource += request.target;
    fs::FileReaderOptions window = __getFileReaderOptionsFromHeaders(std::string(request.range));
    // Fetch Metadata where the browser sends it, and Origin and Referer for those that do not.
    bool crossSite = (!request.secFetchSite.empty() && request.secFetchSite != "same-origin" &&
                      request.secFetchSite != "none") ||
                     !__isSameOrigin(request.origin, request.host) ||
                     !__isSameOrigin(request.referer, request.host);
    // Who the token scripts carry the access token to. The window hands its pages the token
    // itself, so in window mode it never travels over HTTP; in browser and chrome modes only the
    // browser that came in through the application's launch gets it; cloud mode serves anyone.
    bool withToken = settings::getMode() == settings::cloud ||
                     (isBrowserMode() && __hasSession(request.cookie, boundPort()));
    router::Response response;
    // The HTTP side's one boundary: a failure inside the asset server answers this request
    // instead of ending the I/O thread.
    try {
        response = router::serve(resource, window, crossSite, head, withToken);
    } catch (const std::exception& error) {
        debug::log(debug::ERROR, "Serving " + resource + " failed: " + error.what());
        response = router::Response{};
        response.status = 500;
        response.contentType = router::kErrorContentType;
    }

    answer.status = response.status;
    answer.headers.emplace_back("Content-Type", std::move(response.contentType));
    for (auto& [name, value] : response.headers) {
        if (!isFramingHeader(name)) {
            setHeader(answer.headers, name, std::move(value));
        }
    }
    if (settings::isWatchRequested()) {
        // Files change under the development loop faster than a validator of seconds can tell:
        // a reloaded page must never see an earlier version of one.
        setHeader(answer.headers, "Cache-Control", "no-store");
    } else if (settings::getMode() == settings::cloud) {
        applyValidators(request, response, answer);
    }
    if (isApplyingConfigHeaders()) {
        applyConfigHeaders(answer);
    }
    if (answer.status == 304) {
        answer.contentLength = -1;
    } else if (head) {
        // The length GET would send, without its bytes.
        answer.contentLength = response.knownLength ? static_cast<int64_t>(response.data.size()) +
                                                          response.file.length()
                                                    : -1;
    } else {
        answer.data = std::move(response.data);
        answer.file = std::move(response.file);
        answer.contentLength = static_cast<int64_t>(answer.data.size()) + answer.file.length();
    }
    return answer;
}

namespace {

// Set by start-up before the server starts, read on the I/O thread.
std::function<bool(const std::string& id)> extensionCheck;

// A header's value as a log line may show it: at most 100 characters, control characters as "?".
std::string printable(std::string_view value) {
    std::string shown(value.substr(0, 100));
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return value.size() > 100 ? shown + "..." : shown;
}

} // namespace

void setExtensionCheck(std::function<bool(const std::string& id)> isLoaded) {
    extensionCheck = std::move(isLoaded);
}

void setLaunchHook(std::function<void()> cameIn) {
    launchHook = std::move(cameIn);
}

std::string __whyWebSocketRefused(const HttpRequest& request) {
    bool cloud = settings::getMode() == settings::cloud;
    int port = boundPort();
    if (!cloud) {
        if (!__isLoopbackHost(std::string(request.host), port)) {
            return "its Host \"" + printable(request.host) +
                   "\" is not this runtime's loopback address";
        }
        // Browsers always send Origin; extensions and other local programs send none. A page
        // of another site (or of another server on this machine) must not drive the API.
        // The development server (devUrl) shows the application's pages from its own origin.
        if (!request.origin.empty()) {
            std::string p = std::to_string(port);
            std::string devOrigin = settings::getDevOrigin();
            if (request.origin != "http://127.0.0.1:" + p &&
                request.origin != "http://localhost:" + p &&
                (devOrigin.empty() || request.origin != devOrigin)) {
                return "it comes from a page of another origin (" + printable(request.origin) + ")";
            }
            // A browser's page must be of the browser that came in through the launch.
            if (isBrowserMode() && !__hasSession(request.cookie, port)) {
                return "it comes from a page of a browser that did not come in through the "
                       "application's launch (it has no session cookie " +
                       __sessionCookieName(port) + ")";
            }
        }
    }
    std::string resource(request.target);
    bool inAddress = __hasConnectToken(resource);
    auto inProtocol = __getConnectTokenFromProtocols(request.webSocketProtocol);
    if (!inAddress && !inProtocol) {
        return "it carries no connect token (a connectToken parameter, or a subprotocol "
               "\"corvane.token.\" followed by the token: the part of CV_TOKEN after the \".\")";
    }
    // Each token the client gives must be right.
    if (inAddress && !authbasic::verifyConnectToken(__getConnectTokenFromUrl(resource))) {
        return "its connectToken is not this runtime's (it is the part of CV_TOKEN after the "
               "\".\", "
               "and changes at every start)";
    }
    if (inProtocol && !authbasic::verifyConnectToken(*inProtocol)) {
        return "its subprotocol \"corvane.token.\" does not carry this runtime's connect token (it "
               "is the part of CV_TOKEN after the \".\", and changes at every start)";
    }
    if (__isExtensionEndpoint(resource) &&
        !(extensionCheck && extensionCheck(__getExtensionIdFromUrl(resource)))) {
        return "the extension \"" + printable(__getExtensionIdFromUrl(resource)) +
               "\" is not loaded (enableExtensions, extensions)";
    }
    return "";
}

namespace {

const std::string_view kProtocol = "corvane";
const std::string_view kTokenProtocol = "corvane.token.";

// Calls `each` with every entry of a comma-separated list, without the spaces around it, until
// it returns true.
template <typename Each>
void forEachProtocol(std::string_view list, Each each) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view entry = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) {
            entry.remove_prefix(1);
        }
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) {
            entry.remove_suffix(1);
        }
        if (each(entry)) {
            return;
        }
    }
}

} // namespace

std::optional<std::string> __getConnectTokenFromProtocols(std::string_view protocols) {
    std::optional<std::string> token;
    forEachProtocol(protocols, [&](std::string_view entry) {
        if (entry.substr(0, kTokenProtocol.size()) != kTokenProtocol) {
            return false;
        }
        token = std::string(entry.substr(kTokenProtocol.size()));
        return true;
    });
    return token;
}

std::string __answeredProtocol(std::string_view protocols) {
    std::string chosen;
    forEachProtocol(protocols, [&](std::string_view entry) {
        if (entry == kProtocol) {
            chosen = std::string(entry);
            return true;
        }
        if (chosen.empty() && entry.substr(0, kTokenProtocol.size()) == kTokenProtocol) {
            chosen = std::string(entry);
        }
        return false;
    });
    return chosen;
}

int __admitWebSocket(const HttpRequest& request) {
    return __whyWebSocketRefused(request).empty() ? 101 : 403;
}

fs::FileReaderOptions __getFileReaderOptionsFromHeaders(const std::string& range) {
    const std::string prefix = "bytes=";
    if (range.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    auto digitsFrom = [&](size_t at) {
        size_t end = at;
        while (end < range.size() && range[end] >= '0' && range[end] <= '9') {
            ++end;
        }
        return end;
    };
    // A number beyond 64 bits cannot name a byte of any file: the header is ignored.
    auto number = [&](size_t begin, size_t end, int64_t& value) {
        auto result = std::from_chars(range.data() + begin, range.data() + end, value);
        return result.ec == std::errc() && result.ptr == range.data() + end;
    };
    size_t firstBegin = prefix.size();
    size_t firstEnd = digitsFrom(firstBegin);
    if (firstEnd == firstBegin || firstEnd >= range.size() || range[firstEnd] != '-') {
        return {};
    }
    size_t lastBegin = firstEnd + 1;
    size_t lastEnd = digitsFrom(lastBegin);
    if (lastEnd != range.size()) {
        return {};
    }
    fs::FileReaderOptions window;
    if (!number(firstBegin, firstEnd, window.pos)) {
        return {};
    }
    if (lastEnd > lastBegin) {
        int64_t last = 0;
        if (!number(lastBegin, lastEnd, last)) {
            return {};
        }
        // A range that ends before it starts is malformed, like any other.
        if (last < window.pos) {
            return {};
        }
        // last - pos + 1 would overflow only for a window reaching the 64-bit limit, which
        // means "to the end" for every real file.
        if (last - window.pos < INT64_MAX) {
            window.size = last - window.pos + 1;
        }
    }
    return window;
}

bool __isLoopbackHost(const std::string& host, int port) {
    std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost"}) {
        if (host == name || host == name + suffix) {
            return true;
        }
    }
    return false;
}

std::string __httpDate(std::time_t time) {
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                  parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

std::optional<std::time_t> __parseHttpDate(std::string_view text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": the one form senders must use; others are ignored.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" ||
        text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
        text[22] != ':') {
        return std::nullopt;
    }
    auto field = [&](size_t at, size_t length, int& value) {
        auto result = std::from_chars(text.data() + at, text.data() + at + length, value);
        return result.ec == std::errc() && result.ptr == text.data() + at + length;
    };
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    int month = -1;
    for (int m = 0; m < 12; ++m) {
        if (text.substr(8, 3) == kMonths[m]) {
            month = m;
        }
    }
    if (month < 0 || !field(5, 2, day) || !field(12, 4, year) || !field(17, 2, hour) ||
        !field(20, 2, minute) || !field(23, 2, second) || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60 || year < 1970) {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_mday = day;
    parts.tm_mon = month;
    parts.tm_year = year - 1900;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    std::time_t time = ::timegm(&parts);
    if (time == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return time;
}

} // namespace corserver
