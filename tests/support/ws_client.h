#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace testing_support {

struct WsMessage {
    std::string payload;
    bool binary = false;
    // The message: JSON text, or a binary message (magic "CVB" 1, header length, header, bytes)
    // read back into the message it carries, its bytes as a binary value where "bytes" points.
    nlohmann::json json() const;
};

// A binary message: `message` as its header, with `bytes` after it filling the member that the
// JSON pointer `at` names (none: no bytes).
std::string binaryMessage(const nlohmann::json& message, const std::string& bytes = "",
                          const std::string& at = "");

// A real WebSocket client (Boost.Beast) with its own network thread. Messages queue up until
// read.
class WsClient {
public:
    WsClient();
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // True once the handshake with `uri` (ws://host:port/resource, Host "host:port") succeeded.
    // On refusal, handshakeStatus() is the server's HTTP status. `origin`, when given, is sent as
    // the Origin header, as a browser would; `protocols`, when given, as Sec-WebSocket-Protocol.
    bool connect(const std::string& uri,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 const std::string& origin = "", const std::string& protocols = "");
    int handshakeStatus() const;
    // The subprotocol the server answered with; "" when none.
    std::string protocol() const;
    void send(const std::string& payload, bool binary = false);
    // The next message, or nothing after `timeout`.
    std::optional<WsMessage> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads until a message satisfies `wanted`, dropping the others; nothing after `timeout`.
    std::optional<WsMessage>
    nextMatching(const std::function<bool(const nlohmann::json&)>& wanted,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next event named `event`, skipping replies and other events.
    std::optional<nlohmann::json>
    nextEvent(const std::string& event,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until a queued message satisfies `wanted`, leaving the queue as it is.
    bool waitQueued(const std::function<bool(const nlohmann::json&)>& wanted,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Closes and waits until the connection is gone.
    void close();
    bool isClosed() const;
    // The code of the close frame the server sent; 0 while none came.
    int closeCode() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A plain TCP connection to 127.0.0.1, for requests a WebSocket client would not send.
class RawSocket {
public:
    explicit RawSocket(int port);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    void write(const std::string& bytes);
    // Everything until the peer closes, or until `timeout`.
    std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // One HTTP response, read by its framing.
    std::string readResponse(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Bytes up to and including the first "\r\n\r\n".
    std::string readHead(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Ends the connection with a reset instead of an orderly close.
    void abort();

private:
    int fd_ = -1;
    std::string pending_;
};

// One HTTP request over a fresh connection; its response as received (one response, by its
// framing: the connection may stay open).
std::string httpExchange(int port, const std::string& request);
// The status code of an HTTP response ("HTTP/1.1 403 Forbidden" gives 403); 0 when none.
int httpStatus(const std::string& response);
// A client-to-server WebSocket frame (masked, final) holding `payload`.
std::string maskedFrame(const std::string& payload, bool binary = false);

} // namespace testing_support
