// The HTTP client of net.request, on the system's HTTP client library (reached through curl.h):
// HTTP/1.1 and HTTP/2, TLS verified against the system's authorities, the proxy variables,
// compressed answers. Redirects are followed here, hop by hop, so that credentials stay with
// their origin.
#include "api/net/curl.h"
#include "api/net/net.h"
#include "core/text/buffers.h"
#include "core/version.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <openssl/x509_vfy.h>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 20;

// The largest answer body kept: the reply to the page carries it as JSON text, and a client
// that is sent much more than this is disconnected by the server. A server that sends more (or
// never stops) ends the request with an error instead of filling the memory. Compressed answers
// count as they are decoded.
constexpr size_t kMaxBody = 100u << 20;

constexpr long kConnectionTimeoutMs = 300'000;
// A transfer that moves nothing for this long ends with "Read timeout".
constexpr long kReadTimeoutSeconds = 300;
// A body that the server stops taking for this long ends with "Failed to write connection".
constexpr std::chrono::seconds kWriteTimeout{5};

// Bytes the library reads from the socket at a time (its default is 16 KiB).
constexpr long kReceiveBuffer = 512 << 10;

// Handles kept between requests, with their connections (kept when a request asks for
// keepAlive), resolved names and TLS sessions.
constexpr size_t kIdleHandles = 4;

const char* const kUnknown = "Unknown";

Outcome failure(errors::StatusCode code, std::string detail) {
    return {std::nullopt, code, std::move(detail)};
}

bool isSupported(const std::string& method) {
    for (const char* known : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"}) {
        if (method == known) {
            return true;
        }
    }
    return false;
}

bool hasHeader(const Fields& headers, const char* name) {
    return std::any_of(headers.begin(), headers.end(), [name](const auto& header) {
        return ::strcasecmp(header.first.c_str(), name) == 0;
    });
}

void appendEscaped(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

// A query value (and name) as a form encodes it: all but letters, digits and -_.!~*'().
std::string encodeQueryPart(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || (c != '\0' && std::strchr("-_.!~*'()", c))) {
            out += static_cast<char>(c);
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

std::string queryOf(const Fields& params) {
    std::string query;
    for (const auto& [name, value] : params) {
        if (!query.empty()) {
            query += '&';
        }
        query += encodeQueryPart(name) + "=" + encodeQueryPart(value);
    }
    return query;
}

// What encodePath escapes in a path and its query: spaces, bytes beyond ASCII and the few
// characters that servers read as separators; a "%" stays, so an escaped path is sent as it is.
std::string encodePath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if (c >= 0x80 || (c != '\0' && std::strchr(" +',;", c))) {
            appendEscaped(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The origin of a URL, for deciding whether credentials may follow a redirect.
std::string originOf(const Request& request) {
    std::string authority = request.authority;
    std::transform(authority.begin(), authority.end(), authority.begin(), ::tolower);
    return request.scheme + "://" + authority;
}

// The request a redirect leads to; nothing for a Location of another scheme than http(s).
std::optional<Request> redirected(const Request& from, const std::string& location, int status) {
    Request next = from;
    std::string target = location.substr(0, location.find('#'));
    auto schemeEnd = target.find("://");
    bool absolute = schemeEnd != std::string::npos && target.find_first_of("/?") > schemeEnd;
    if (absolute) {
        std::string scheme = target.substr(0, schemeEnd);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
        if (scheme != "http" && scheme != "https") {
            return std::nullopt;
        }
        next.scheme = scheme;
        target = target.substr(schemeEnd + 1); // "//host/path"
    }
    if (target.compare(0, 2, "//") == 0) {
        size_t slash = target.find_first_of("/?", 2);
        next.authority = target.substr(2, slash == std::string::npos ? slash : slash - 2);
        target = slash == std::string::npos ? "/" : target.substr(slash);
        if (!target.empty() && target[0] == '?') {
            target = "/" + target;
        }
    } else if (target.empty() || target[0] != '/') {
        // Relative to the directory of the current path.
        std::string base = from.path.substr(0, from.path.find('?'));
        target = base.substr(0, base.rfind('/') + 1) + target;
    }
    next.path = target.empty() ? "/" : target;
    if (next.authority.empty()) {
        return std::nullopt;
    }
    // A See Other answer is fetched; other redirects repeat the request at the new place.
    if (status == 303 && next.method != "GET" && next.method != "HEAD") {
        next.method = "GET";
        next.body.clear();
        next.contentType.reset();
        next.params.clear();
    }
    if (next.method == "GET") {
        next.params.clear(); // already in the path the server redirected from
    }
    // Credentials stay with the origin they were given for.
    if (originOf(next) != originOf(from)) {
        next.auth.reset();
        next.headers.erase(std::remove_if(next.headers.begin(), next.headers.end(),
                                          [](const auto& header) {
                                              const char* name = header.first.c_str();
                                              return ::strcasecmp(name, "Authorization") == 0 ||
                                                     ::strcasecmp(name, "Cookie") == 0 ||
                                                     ::strcasecmp(name, "Proxy-Authorization") == 0;
                                          }),
                           next.headers.end());
    }
    return next;
}

// Handles of the library, lent to one request at a time.
class Handles {
public:
    CURL* take(const CurlLibrary& curl) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!idle_.empty()) {
                CURL* handle = idle_.back();
                idle_.pop_back();
                return handle;
            }
        }
        return curl.easyInit();
    }
    void give(const CurlLibrary& curl, CURL* handle) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (idle_.size() < kIdleHandles) {
                idle_.push_back(handle);
                return;
            }
        }
        curl.easyCleanup(handle);
    }

private:
    std::mutex lock_;
    std::vector<CURL*> idle_;
};

Handles& handles() {
    static auto* kept = new Handles; // never destroyed: a request may still run at exit
    return *kept;
}

class Headers {
public:
    explicit Headers(const CurlLibrary& curl) : curl_(curl) {}
    ~Headers() { curl_.slistFreeAll(list_); }
    Headers(const Headers&) = delete;
    Headers& operator=(const Headers&) = delete;

    // "Name;" is how the library is told to send a header with an empty value; "Name:" alone
    // would remove a header it adds itself.
    void add(const std::string& name, const std::string& value) {
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    void remove(const char* name) { append(std::string(name) + ":"); }
    curl_slist* list() const { return list_; }

private:
    void append(const std::string& line) {
        curl_slist* longer = curl_.slistAppend(list_, line.c_str());
        if (longer) {
            list_ = longer;
        }
    }
    const CurlLibrary& curl_;
    curl_slist* list_ = nullptr;
};

// What one exchange received, filled by the library's callbacks.
struct Received {
    std::string statusLine;
    Fields headers;
    // Bytes, as the reply carries them, so that they are not copied once more on the way.
    std::vector<uint8_t> body;
    size_t expected = 0; // the Content-Length, as a hint
    bool tooLarge = false;
    // Where the body goes instead, when the request names a sink; whether it ended the transfer.
    const std::function<bool(const char*, size_t)>* sink = nullptr;
    bool stopped = false;
    // The body going out, watched for a server that stops taking it.
    curl_off_t sent = 0;
    Clock::time_point sentAt = Clock::now();
    bool writeStalled = false;
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& received = *static_cast<Received*>(user);
    size_t length = size * count;
    std::string_view line(data, length);
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new answer: an interim one (100 Continue) is replaced by what follows.
        received.statusLine = std::string(trimmed(line));
        received.headers.clear();
        received.expected = 0;
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!received.headers.empty()) { // a folded line continues the value before
            received.headers.back().second += " " + std::string(trimmed(line));
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(trimmed(line.substr(0, colon)));
        std::string value(trimmed(line.substr(colon + 1)));
        if (::strcasecmp(name.c_str(), "Content-Length") == 0) {
            received.expected =
                std::min<size_t>(std::strtoull(value.c_str(), nullptr, 10), kMaxBody);
        }
        received.headers.emplace_back(std::move(name), std::move(value));
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& received = *static_cast<Received*>(user);
    size_t length = size * count;
    if (received.sink) {
        // Only a successful answer's body is what was asked for; a redirect's or an error
        // page's is dropped (the caller has the status).
        size_t space = received.statusLine.find(' ');
        if (space == std::string::npos || received.statusLine.compare(space + 1, 1, "2") != 0) {
            return length;
        }
        if (!(*received.sink)(data, length)) {
            received.stopped = true;
            return 0;
        }
        return length;
    }
    if (received.body.size() + length > kMaxBody) {
        received.tooLarge = true;
        return 0; // ends the transfer
    }
    if (received.body.empty() && received.expected > length) {
        // A server's Content-Length is a hint, not a promise: a claim of more than is kept is
        // not reserved up front.
        received.body.reserve(received.expected);
        helpers::__preferLargePages(reinterpret_cast<char*>(received.body.data()),
                                    received.body.capacity());
    }
    received.body.insert(received.body.end(), data, data + length);
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t toSend, curl_off_t sent) {
    auto& received = *static_cast<Received*>(user);
    Clock::time_point now = Clock::now();
    if (sent != received.sent) {
        received.sent = sent;
        received.sentAt = now;
    } else if (sent > 0 && sent < toSend && now - received.sentAt >= kWriteTimeout) {
        received.writeStalled = true;
        return 1;
    }
    return 0;
}

// An existing file or directory, else nothing: a missing trust store leaves the other one (or
// none) as it does for OpenSSL's own defaults.
const char* existing(const char* path) {
    struct stat info {};
    return path && ::stat(path, &info) == 0 ? path : nullptr;
}

// The trusted authorities: OpenSSL's default file and directory, which SSL_CERT_FILE and
// SSL_CERT_DIR move, rather than the client library's own build-time bundle.
std::pair<const char*, const char*> trustStore(const CurlLibrary& curl) {
    const char* file = nullptr;
    const char* dir = nullptr;
    if (curl.defaultCertFileVariable && curl.defaultCertFile) {
        file = std::getenv(curl.defaultCertFileVariable());
        file = existing(file ? file : curl.defaultCertFile());
    }
    if (curl.defaultCertDirVariable && curl.defaultCertDir) {
        dir = std::getenv(curl.defaultCertDirVariable());
        dir = dir ? dir : existing(curl.defaultCertDir()); // may list several, ":"-separated
    }
    return {file, dir};
}

// The proxy for a plain-HTTP request. The library reads http_proxy, https_proxy, all_proxy and
// no_proxy itself, and the upper-case forms of all but HTTP_PROXY: a program run by a web server
// (CGI) finds a request's "Proxy" header there. The runtime honours HTTP_PROXY as well, unless it
// runs as such a program itself.
const char* upperCaseHttpProxy(const Request& request) {
    if (request.scheme != "http" || std::getenv("http_proxy") || std::getenv("REQUEST_METHOD")) {
        return nullptr;
    }
    const char* proxy = std::getenv("HTTP_PROXY");
    return proxy && *proxy ? proxy : nullptr; // "" would turn every proxy off
}

// "20 (unable to get local issuer certificate)": the TLS library's number and its reason.
std::string tlsReason(long number, const CurlLibrary& curl) {
    std::string text = std::to_string(number);
    if (curl.verifyErrorText) {
        text += std::string(" (") + curl.verifyErrorText(number) + ")";
    }
    return text;
}

// The TLS library's error in the library's message ("...error:0A00010B:SSL routines::wrong
// version number") as its number in decimal and its reason; the message itself otherwise.
std::string tlsError(const std::string& message) {
    size_t at = message.find("error:");
    if (at != std::string::npos && at + 15 <= message.size() && message[at + 14] == ':') {
        std::string hex = message.substr(at + 6, 8);
        if (hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
            std::string text = std::to_string(std::strtoul(hex.c_str(), nullptr, 16));
            // error:NUMBER:LIBRARY:FUNCTION:REASON
            size_t reason = message.find(':', at + 15);
            reason = reason == std::string::npos ? reason : message.find(':', reason + 1);
            if (reason != std::string::npos && reason + 1 < message.size()) {
                text += " (" + message.substr(reason + 1) + ")";
            }
            return text;
        }
    }
    return message;
}

struct Exchange {
    const CurlLibrary& curl;
    CURL* handle;
    char message[CURL_ERROR_SIZE] = "";

    template <typename Value>
    void set(CURLoption option, Value value) {
        curl.easySetopt(handle, option, value);
    }
    long number(CURLINFO info) {
        long value = 0;
        curl.easyGetinfo(handle, info, &value);
        return value;
    }
};

// Why an exchange that ended with `code` produced no answer.
Outcome failed(Exchange& exchange, CURLcode code, const Received& received, bool outOfTime) {
    const CurlLibrary& curl = exchange.curl;
    std::string message = exchange.message[0] ? exchange.message : curl.easyStrerror(code);
    switch (code) {
    case CURLE_WRITE_ERROR:
        if (received.stopped) {
            return failure(errors::CE_NW_HTTPERR, "The receiver ended the transfer");
        }
        if (received.tooLarge) {
            return failure(errors::CE_NW_HTTPERR, "The answer is larger than " +
                                                      std::to_string(kMaxBody >> 20) +
                                                      " MiB, more than a reply can carry");
        }
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        if (received.writeStalled) {
            return failure(errors::CE_NW_HTTPERR, "Failed to write connection");
        }
        break;
    case CURLE_OPERATION_TIMEDOUT:
        if (outOfTime || exchange.number(CURLINFO_CONNECT_TIME_T) > 0) {
            return failure(errors::CE_NW_HTTPERR, "Read timeout");
        }
        return failure(errors::CE_NW_HTTPERR, "Connection timed out");
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return failure(errors::CE_NW_HTTPERR, "Could not establish connection");
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return failure(errors::CE_NW_HTTPERR, "Proxy connection failed");
    case CURLE_SEND_ERROR:
        return failure(errors::CE_NW_HTTPERR, "Failed to write connection");
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY: {
        long tunnel = exchange.number(CURLINFO_HTTP_CONNECTCODE);
        if (tunnel != 0 && (tunnel < 200 || tunnel > 299)) {
            return failure(errors::CE_NW_HTTPERR, "Proxy connection failed");
        }
        return failure(errors::CE_NW_HTTPERR, "Failed to read connection");
    }
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verdict = exchange.number(CURLINFO_SSL_VERIFYRESULT);
        // The chain verified, so the certificate names another host. (The library checks the
        // name after the handshake, and then reports 1, "not X509_V_OK", as the verdict.)
        if (verdict == X509_V_OK || verdict == X509_V_ERR_UNSPECIFIED) {
            return failure(errors::CE_NW_SSLHOST, tlsReason(X509_V_ERR_HOSTNAME_MISMATCH, curl));
        }
        return failure(errors::CE_NW_SSLVERI, tlsReason(verdict, curl));
    }
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CRL_BADFILE:
        return failure(errors::CE_NW_SSLLOAD, tlsError(message));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return failure(errors::CE_NW_SSLCONN, tlsError(message));
    default:
        break;
    }
    return failure(errors::CE_NW_HTTPERR, message);
}

// One request and its answer, without following a redirect. `timeLeft`: 0 for no limit.
Outcome exchange(const CurlLibrary& curl, CURL* handle, Request& request, long timeLeftMs) {
    curl.easyReset(handle);
    Exchange x{curl, handle};

    std::string path = request.path;
    const std::string& method = request.method;
    bool form = method == "POST" && request.body.empty() && !request.params.empty();
    if (method == "GET" && !request.params.empty()) {
        path += (path.find('?') == std::string::npos ? "?" : "&") + queryOf(request.params);
    }
    if (request.encodePath) {
        path = encodePath(path);
    }
    std::string url = request.scheme + "://" + request.authority + path;
    x.set(CURLOPT_URL, url.c_str());
    x.set(CURLOPT_PROTOCOLS_STR, "http,https");
    x.set(CURLOPT_PATH_AS_IS, 1L); // "/a/../b" goes out as the page wrote it
    x.set(CURLOPT_NOSIGNAL, 1L);
    x.set(CURLOPT_ERRORBUFFER, x.message);
    x.set(CURLOPT_FOLLOWLOCATION, 0L);
    x.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    x.set(CURLOPT_ACCEPT_ENCODING, ""); // every coding the library can decode
    x.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    x.set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
    x.set(CURLOPT_USERAGENT, (std::string("Corvane/") + version::kVersion).c_str());
    x.set(CURLOPT_FORBID_REUSE, request.keepAlive ? 0L : 1L);

    x.set(CURLOPT_CONNECTTIMEOUT_MS,
          timeLeftMs > 0 ? std::min(timeLeftMs, kConnectionTimeoutMs) : kConnectionTimeoutMs);
    if (timeLeftMs > 0) {
        x.set(CURLOPT_TIMEOUT_MS, timeLeftMs);
    }
    x.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    x.set(CURLOPT_LOW_SPEED_TIME, kReadTimeoutSeconds);

    // Certificates and host names are always verified, of the server and of an HTTPS proxy.
    x.set(CURLOPT_SSL_VERIFYPEER, 1L);
    x.set(CURLOPT_SSL_VERIFYHOST, 2L);
    x.set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    x.set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    auto [caFile, caDir] = trustStore(curl);
    if (caFile || caDir) {
        x.set(CURLOPT_CAINFO, caFile);
        x.set(CURLOPT_CAPATH, caDir);
        x.set(CURLOPT_PROXY_CAINFO, caFile);
        x.set(CURLOPT_PROXY_CAPATH, caDir);
    }
    if (const char* proxy = upperCaseHttpProxy(request)) {
        x.set(CURLOPT_PROXY, proxy);
    }
    if (request.auth) {
        x.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        x.set(CURLOPT_USERNAME, request.auth->first.c_str());
        x.set(CURLOPT_PASSWORD, request.auth->second.c_str());
    }

    Headers headers(curl);
    bool sendsBody = method == "POST" || method == "PUT" || method == "PATCH" ||
                     (method == "DELETE" && !request.body.empty());
    // The body's own content type wins over one in the headers; a form's type does not.
    bool typed = sendsBody && !request.body.empty() && request.contentType;
    for (const auto& [name, value] : request.headers) {
        if (!typed || ::strcasecmp(name.c_str(), "Content-Type") != 0) {
            headers.add(name, value);
        }
    }
    bool namesType = hasHeader(request.headers, "Content-Type");
    std::string formBody;
    if (typed) {
        headers.add("Content-Type", *request.contentType);
    } else if (form) {
        formBody = queryOf(request.params);
        if (!namesType) {
            headers.add("Content-Type", "application/x-www-form-urlencoded");
        }
    } else if (!namesType) {
        headers.remove("Content-Type"); // the library would name a form
    }
    if (!hasHeader(request.headers, "Expect")) {
        headers.remove("Expect"); // no wait for "100 Continue" before a large body
    }
    if (!request.keepAlive && !hasHeader(request.headers, "Connection")) {
        headers.add("Connection", "close");
    }
    x.set(CURLOPT_HTTPHEADER, headers.list());

    const std::string& body = form ? formBody : request.body;
    if (method == "GET") {
        x.set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        x.set(CURLOPT_NOBODY, 1L);
    } else {
        x.set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (sendsBody) {
        // An empty POST, PUT or PATCH still says "Content-Length: 0".
        x.set(CURLOPT_POSTFIELDS, body.data());
        x.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }

    Received received;
    received.sink = request.bodySink ? &request.bodySink : nullptr;
    x.set(CURLOPT_HEADERFUNCTION, onHeader);
    x.set(CURLOPT_HEADERDATA, &received);
    x.set(CURLOPT_WRITEFUNCTION, onBody);
    x.set(CURLOPT_WRITEDATA, &received);
    x.set(CURLOPT_XFERINFOFUNCTION, onProgress);
    x.set(CURLOPT_XFERINFODATA, &received);
    x.set(CURLOPT_NOPROGRESS, 0L);

    CURLcode code = curl.easyPerform(handle);
    if (code != CURLE_OK) {
        return failed(x, code, received, timeLeftMs > 0 && code == CURLE_OPERATION_TIMEDOUT);
    }

    // "HTTP/1.1 404 Not Found", "HTTP/2 200": the version, the status and its reason, if any.
    Response response;
    std::string_view line = received.statusLine;
    size_t space = line.find(' ');
    response.version = std::string(line.substr(0, space));
    response.status = static_cast<int>(x.number(CURLINFO_RESPONSE_CODE));
    if (space != std::string_view::npos) {
        std::string_view rest = line.substr(space + 1);
        size_t reason = rest.find(' ');
        if (reason != std::string_view::npos) {
            response.statusText = std::string(trimmed(rest.substr(reason + 1)));
        }
    }
    response.headers = std::move(received.headers);
    response.body = std::move(received.body);
    return {std::move(response), errors::CE_ST_OK, ""};
}

const std::string* findHeader(const Fields& headers, const char* name) {
    for (const auto& [key, value] : headers) {
        if (::strcasecmp(key.c_str(), name) == 0) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace

Outcome send(Request request) {
    if (!isSupported(request.method)) {
        // An unsupported method sends nothing.
        return failure(errors::CE_NW_HTTPERR, kUnknown);
    }
    std::string why;
    const CurlLibrary* curl = curlLibrary(why);
    if (!curl) {
        return failure(errors::CE_NW_HTTPERR, why);
    }
    CURL* handle = handles().take(*curl);
    if (!handle) {
        return failure(errors::CE_NW_HTTPERR, "Resource exhaustion");
    }
    struct Lent {
        const CurlLibrary& curl;
        CURL* handle;
        ~Lent() { handles().give(curl, handle); }
    } lent{*curl, handle};

    // A time-out longer than the clock can count from now (centuries) is no limit: added to the
    // clock it would overflow, and a request given the longest time-out failed at once.
    constexpr int64_t kLongestTimeoutMs = int64_t(1) << 40; // about 35 years
    std::optional<Clock::time_point> end;
    if (request.timeoutMs > 0 && request.timeoutMs < kLongestTimeoutMs) {
        end = Clock::now() + std::chrono::milliseconds(request.timeoutMs);
    }
    std::string reached;
    for (int hop = 0;; ++hop) {
        long left = 0;
        if (end) {
            auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now()).count();
            if (remaining <= 0) {
                return failure(errors::CE_NW_HTTPERR, "Read timeout");
            }
            left = static_cast<long>(remaining);
        }
        Outcome outcome = exchange(*curl, handle, request, left);
        if (!outcome.response) {
            return outcome;
        }
        Response& answer = *outcome.response;
        int status = answer.status;
        bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const std::string* location = findHeader(answer.headers, "Location");
        if (request.allowRedirects && redirect && location) {
            auto next = redirected(request, *location, status);
            if (next && request.httpsOnly && next->scheme != "https") {
                return failure(errors::CE_NW_HTTPERR,
                               "Refused a redirect to a plain HTTP address: " + *location);
            }
            if (next) {
                if (hop == kMaxRedirects) {
                    return failure(errors::CE_NW_HTTPERR, "Maximum redirect count exceeded");
                }
                request = std::move(*next);
                reached = request.scheme + "://" + request.authority + request.path;
                continue;
            }
        }
        answer.location = reached;
        return outcome;
    }
}

} // namespace net
