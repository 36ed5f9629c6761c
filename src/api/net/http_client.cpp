// The HTTP client of net.request. The only file that includes the client library (and OpenSSL
// through it).
#include "api/net/net.h"
#include "helpers/buffers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <strings.h>
#include <thread>

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 20;

// The largest answer body kept: the reply to the page carries it as JSON text, and a client
// that is sent much more than this is disconnected by the server. A server that sends more (or
// never stops) ends the request with an error instead of filling the memory.
constexpr size_t kMaxBody = 100u << 20;

// The client's own limits, as the client library documents them for its other versions.
constexpr std::chrono::seconds kConnectionTimeout{300};
constexpr std::chrono::seconds kReadTimeout{300};
constexpr std::chrono::seconds kWriteTimeout{5};

std::string errorText(httplib::Error error) {
    switch (error) {
    case httplib::Error::Success:
        return "Success (no error)";
    case httplib::Error::Unknown:
        return "Unknown";
    case httplib::Error::Connection:
        return "Could not establish connection";
    case httplib::Error::BindIPAddress:
        return "Failed to bind IP address";
    case httplib::Error::Read:
        return "Failed to read connection";
    case httplib::Error::Write:
        return "Failed to write connection";
    case httplib::Error::ExceedRedirectCount:
        return "Maximum redirect count exceeded";
    case httplib::Error::Canceled:
        return "Connection handling canceled";
    case httplib::Error::UnsupportedMultipartBoundaryChars:
        return "Unsupported HTTP multipart boundary characters";
    case httplib::Error::Compression:
        return "Compression failed";
    case httplib::Error::ConnectionTimeout:
        return "Connection timed out";
    default:
        return "Invalid";
    }
}

// "20 (unable to get local issuer certificate)": the TLS library's number and its reason.
std::string tlsReason(unsigned long number, const char* reason) {
    std::string text = std::to_string(number);
    if (reason && *reason) {
        text += std::string(" (") + reason + ")";
    }
    return text;
}

std::string lastTlsError() {
    unsigned long number = ERR_peek_last_error();
    return tlsReason(number, number ? ERR_reason_error_string(number) : nullptr);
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

// The request as the client library's own calls for each method would build it (get with the
// params in the query, a form post of the params, the body with its content type), with a
// receiver that keeps the body in one string sized for it. `moveBody`: the request is sent
// once, so its body moves instead of being copied.
httplib::Request prepare(Request& request, std::string& received, bool moveBody) {
    httplib::Request out;
    out.method = request.method;
    out.path = request.path;
    out.headers = httplib::Headers(request.headers.begin(), request.headers.end());
    httplib::Params params(request.params.begin(), request.params.end());
    const std::string& method = request.method;
    if (method == "GET" && !params.empty()) {
        out.path = httplib::append_query_params(request.path, params);
    } else if (method == "POST" && request.body.empty() && !params.empty()) {
        out.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
        out.body = httplib::detail::params_to_query_str(params);
    } else if (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE") {
        if (!request.body.empty()) {
            if (request.contentType && !request.contentType->empty()) {
                out.headers.emplace("Content-Type", *request.contentType);
            }
            out.body = moveBody ? std::move(request.body) : request.body;
        }
    }
    out.content_receiver = [&received](const char* data, size_t size, uint64_t offset,
                                       uint64_t length) {
        if (offset == 0 && length > 0) {
            // A server's Content-Length is a hint, not a promise: a claim of more is not
            // reserved up front.
            helpers::reserveMore(received,
                                 static_cast<size_t>(std::min<uint64_t>(length, kMaxBody)));
        }
        if (received.size() + size > kMaxBody) {
            return false; // the request ends as canceled; send() says why
        }
        received.append(data, size);
        return true;
    };
    return out;
}

bool isSupported(const std::string& method) {
    for (const char* known : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"}) {
        if (method == known) {
            return true;
        }
    }
    return false;
}

// Stops the request in flight once its time is up: the client library has no limit on a
// request as a whole, and a server that trickles bytes would keep every per-read limit happy.
class Deadline {
public:
    explicit Deadline(int64_t milliseconds) {
        if (milliseconds > 0) {
            end_ = Clock::now() + std::chrono::milliseconds(milliseconds);
            watcher_ = std::thread([this] { watch(); });
        }
    }
    ~Deadline() {
        if (watcher_.joinable()) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                done_ = true;
            }
            wake_.notify_all();
            watcher_.join();
        }
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool limited() const { return watcher_.joinable(); }
    // Whether the time is up: the watcher stopped the request, or a read that was given the
    // time left ran out first.
    bool passed() const {
        std::lock_guard<std::mutex> guard(lock_);
        return passed_ || (limited() && Clock::now() + std::chrono::milliseconds(5) >= end_);
    }
    std::chrono::milliseconds left() const {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()),
                        std::chrono::milliseconds(1));
    }
    // The client that the deadline stops; nullptr between requests.
    void watch(httplib::Client* client) {
        std::lock_guard<std::mutex> guard(lock_);
        client_ = client;
        if (passed_ && client_) {
            client_->stop();
        }
    }

private:
    void watch() {
        std::unique_lock<std::mutex> guard(lock_);
        if (!wake_.wait_until(guard, end_, [this] { return done_; })) {
            passed_ = true;
            if (client_) {
                client_->stop();
            }
        }
    }

    Clock::time_point end_{};
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    bool passed_ = false;
    httplib::Client* client_ = nullptr;
    std::thread watcher_;
};

void configure(httplib::Client& client, const Request& request, const Deadline& deadline) {
    auto limit = [&](std::chrono::milliseconds fallback) {
        return deadline.limited() ? std::min(fallback, deadline.left()) : fallback;
    };
    client.set_connection_timeout(limit(kConnectionTimeout));
    client.set_read_timeout(limit(kReadTimeout));
    client.set_write_timeout(limit(kWriteTimeout));
    if (request.auth) {
        client.set_basic_auth(request.auth->first, request.auth->second);
    }
    client.set_keep_alive(request.keepAlive);
    client.set_url_encode(request.encodePath);
    // Redirects are followed here, hop by hop, so that credentials stay with their origin.
    client.set_follow_location(false);
    // The request line and headers go out apart from the body; without this, a small body
    // would wait for the server's delayed acknowledgement.
    client.set_tcp_nodelay(true);
    // Certificates and host names are always verified, against the system's trusted
    // authorities (OpenSSL's default paths, which SSL_CERT_FILE and SSL_CERT_DIR can move).
    client.enable_server_certificate_verification(true);
}

} // namespace

Outcome send(Request request) {
    if (!isSupported(request.method)) {
        // An unsupported method sends nothing.
        return {std::nullopt, errors::CE_NW_HTTPERR, errorText(httplib::Error::Unknown)};
    }
    Deadline deadline(request.timeoutMs);
    std::string reached;
    for (int hop = 0;; ++hop) {
        httplib::Client client(request.scheme + "://" + request.authority);
        if (!client.is_valid()) {
            return {std::nullopt, errors::CE_NW_HTTPERR, errorText(httplib::Error::Connection)};
        }
        configure(client, request, deadline);
        std::string received;
        httplib::Request out = prepare(request, received, !request.allowRedirects);
        httplib::Response answer;
        httplib::Error error = httplib::Error::Success;
        ERR_clear_error();
        deadline.watch(&client);
        bool answered = client.send(out, answer, error);
        deadline.watch(nullptr);

        if (!answered) {
            if (deadline.passed()) {
                return {std::nullopt, errors::CE_NW_HTTPERR, "Read timeout"};
            }
            switch (error) {
            case httplib::Error::Canceled:
                return {std::nullopt, errors::CE_NW_HTTPERR,
                        "The answer is larger than " + std::to_string(kMaxBody >> 20) +
                            " MiB, more than a reply can carry"};
            case httplib::Error::SSLConnection:
                return {std::nullopt, errors::CE_NW_SSLCONN, lastTlsError()};
            case httplib::Error::SSLLoadingCerts:
                return {std::nullopt, errors::CE_NW_SSLLOAD, lastTlsError()};
            case httplib::Error::SSLServerVerification: {
                long verdict = client.get_openssl_verify_result();
                // The chain verified, so the certificate names another host.
                if (verdict == X509_V_OK) {
                    return {std::nullopt, errors::CE_NW_SSLHOST,
                            tlsReason(X509_V_ERR_HOSTNAME_MISMATCH,
                                      X509_verify_cert_error_string(X509_V_ERR_HOSTNAME_MISMATCH))};
                }
                return {std::nullopt, errors::CE_NW_SSLVERI,
                        tlsReason(static_cast<unsigned long>(verdict),
                                  X509_verify_cert_error_string(verdict))};
            }
            default:
                return {std::nullopt, errors::CE_NW_HTTPERR, errorText(error)};
            }
        }

        bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303 ||
                        answer.status == 307 || answer.status == 308;
        if (request.allowRedirects && redirect && answer.has_header("Location")) {
            auto next = redirected(request, answer.get_header_value("Location"), answer.status);
            if (next) {
                if (hop == kMaxRedirects) {
                    return {std::nullopt, errors::CE_NW_HTTPERR,
                            errorText(httplib::Error::ExceedRedirectCount)};
                }
                request = std::move(*next);
                reached = request.scheme + "://" + request.authority + request.path;
                continue;
            }
        }

        Response response;
        response.status = answer.status;
        response.statusText = std::move(answer.reason);
        response.body = std::move(received);
        response.headers.assign(answer.headers.begin(), answer.headers.end());
        response.location = reached;
        response.version = std::move(answer.version);
        return {std::move(response), errors::CE_ST_OK, ""};
    }
}

} // namespace net
