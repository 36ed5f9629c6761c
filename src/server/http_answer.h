#pragma once

#include "core/files/files.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How the server answers one HTTP request, apart from the connection that carries it: the Host
// check, the methods, the origin rules of the token scripts and of the WebSocket handshake, the
// read window, the asset server, the configured headers and the cache validators.
namespace corserver {

// The parts of a request its answer depends on. Header values are empty when absent.
struct HttpRequest {
    std::string_view method; // as sent: "GET", "HEAD", "get", ...
    std::string_view target; // path and query, still URL-encoded
    std::string_view host;
    std::string_view range;
    std::string_view secFetchSite;
    std::string_view origin;
    std::string_view referer;
    std::string_view ifNoneMatch;
    std::string_view ifModifiedSince;
    std::string_view webSocketProtocol; // Sec-WebSocket-Protocol
    std::string_view cookie;
};

// The view of a request parsed by the HTTP library (anything with method_string(), target() and
// header lookup by name), as the server and the request fuzzer both read it.
template <typename ParsedRequest>
HttpRequest viewOf(const ParsedRequest& request) {
    HttpRequest view;
    view.method = request.method_string();
    view.target = request.target();
    view.host = request["Host"];
    view.range = request["Range"];
    view.secFetchSite = request["Sec-Fetch-Site"];
    view.origin = request["Origin"];
    view.referer = request["Referer"];
    view.ifNoneMatch = request["If-None-Match"];
    view.ifModifiedSince = request["If-Modified-Since"];
    view.webSocketProtocol = request["Sec-WebSocket-Protocol"];
    view.cookie = request["Cookie"];
    return view;
}

struct HttpAnswer {
    int status = 200;
    // In the order they are sent; never the framing headers (Content-Length, Connection,
    // Transfer-Encoding), which the connection writes.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body: `data`, then the bytes of `file`; none for HEAD and 304.
    std::string data;
    fs::FileWindow file;
    // What keeps the bytes of an in-memory `file` while they are sent.
    std::shared_ptr<const void> owner;
    // The Content-Length header; -1 for none (304, and a HEAD of a token script, whose length
    // would depend on handing the one-time token out).
    int64_t contentLength = 0;
    // The connection must close after this answer (a refused method whose body was not read).
    bool close = false;
};

// I/O thread (any thread in tests and fuzzing). Never throws.
HttpAnswer __answerHttp(const HttpRequest& request);

// I/O thread. 101 when the upgrade request may become a WebSocket client, else 403: the Host
// check with the port, outside cloud mode an Origin other than this server's own loopback
// origin, in browser and chrome modes a page's request without the session cookie, the connect
// token, the extension being loaded.
int __admitWebSocket(const HttpRequest& request);
// I/O thread. Why the upgrade request is refused, in words for the log (never the token
// itself); empty when it is admitted.
std::string __whyWebSocketRefused(const HttpRequest& request);

// A client may hand its connect token as a WebSocket subprotocol, "corvane.token." followed by
// the token, instead of in the address, which proxies and servers log; it offers "corvane"
// beside it, and the server answers with that one, so that the token does not come back.
// The token of the first "corvane.token." entry of a Sec-WebSocket-Protocol value (a list
// separated by commas); nothing when there is none.
std::optional<std::string> __getConnectTokenFromProtocols(std::string_view protocols);
// The subprotocol the server answers an admitted client with: "corvane" when offered, else the
// token entry the client offered alone (a browser fails a handshake that does not answer one of
// the subprotocols it offered); "" when the client offered neither.
std::string __answeredProtocol(std::string_view protocols);

// The session cookie's name for the server on `port`: a browser keeps cookies per host, not per
// port, so each runtime of this user on 127.0.0.1 needs a name of its own.
std::string __sessionCookieName(int port);
// Whether a Cookie header value holds the session cookie of the server on `port` with the
// session secret.
bool __hasSession(std::string_view cookies, int port);

// Whether an Origin or Referer value names the same origin as the request's Host (scheme
// http or https, host and port compared without case). An absent value (empty) does.
bool __isSameOrigin(std::string_view originOrReferer, std::string_view host);

// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").
std::string __httpDate(std::time_t time);
std::optional<std::time_t> __parseHttpDate(std::string_view text);

} // namespace corserver
