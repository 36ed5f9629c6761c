/*
 * Talks to a server under test at two levels: a WebSocket client on Boost.Beast, and a plain
 * socket for bytes such a client would not produce. The client's stream is driven by one network
 * thread; callers post work to it and wait on a condition variable for the phase or the message
 * queue to change. Incoming messages go from the read loop into that queue, where next() and the
 * methods built on it take them out. The plain socket works in the calling thread and measures its
 * reads against a deadline. Helpers build and decode the binary message format and hand-made
 * frames.
 */
#include "support/ws_client.h"

#include "support/http_client.h"

#include <arpa/inet.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Shared between the network thread and the callers. `lock` guards the phase, status, close code
// and received messages, and `changed` is notified whenever the phase or the queue changes. The
// stream itself is used from handlers on the network thread once that thread runs.
struct WsClient::State {
    net::io_context io;
    // Keeps io.run() from returning while nothing is pending, as is the case before connect()
    // posts its first handler.
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
    websocket::stream<tcp::socket> ws{io};
    websocket::response_type response;
    beast::flat_buffer incoming;
    std::deque<std::pair<std::string, bool>> outgoing; // network thread only
    std::thread thread;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<WsMessage> messages;
    enum { idle, connecting, open, failed, closed } phase = idle;
    int status = 0;
    int closeCode = 0;

    // Phase and status change under one lock, so a caller woken by the new phase also sees the
    // status that belongs to it.
    void mark(decltype(phase) value, int code) {
        std::lock_guard<std::mutex> guard(lock);
        phase = value;
        status = code;
        changed.notify_all();
    }

    // Each completed read starts the next, so just one is outstanding at a time. The loop ends at
    // the first error, which also marks the connection closed.
    void read() {
        ws.async_read(incoming, [this](boost::system::error_code error, std::size_t) {
            if (error) {
                std::lock_guard<std::mutex> guard(lock);
                // Only a proper WebSocket close carries a code; a dropped connection ends the loop
                // too but leaves closeCode at 0.
                if (error == websocket::error::closed) {
                    closeCode = ws.reason().code;
                }
                phase = closed;
                changed.notify_all();
                return;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                messages.push_back({beast::buffers_to_string(incoming.data()), ws.got_binary()});
                changed.notify_all();
            }
            // The buffer must be emptied before the next read, or the next message would be
            // appended to this one.
            incoming.consume(incoming.size());
            read();
        });
    }

    // Beast permits one write at a time, so the queue is sent one entry after another. The front
    // entry stays in place until its write completes because the write refers to its bytes; adding
    // entries at the back of a deque does not move it.
    void writeNext() {
        if (outgoing.empty()) {
            return;
        }
        ws.binary(outgoing.front().second);
        ws.async_write(net::buffer(outgoing.front().first),
                       [this](boost::system::error_code error, std::size_t) {
                           outgoing.pop_front();
                           if (!error) {
                               writeNext();
                           }
                       });
    }
};

WsClient::WsClient() : state_(std::make_unique<State>()) {
    // Beast fails a read that exceeds this limit; 256 MiB leaves room for large test messages.
    state_->ws.read_message_max(256u * 1024u * 1024u);
    // A client masks what it sends through this buffer: large messages go out in few writes.
    state_->ws.write_buffer_bytes(1u << 20);
    // Started last, so the options above are set before another thread can touch the stream.
    state_->thread = std::thread([this] { state_->io.run(); });
}

// After close(), the socket is shut on the network thread, which makes a pending read finish with
// an error. Releasing the work guard then lets run() return once its handlers are done, and the
// join keeps State alive until that has happened.
WsClient::~WsClient() {
    close();
    net::post(state_->io, [this] {
        boost::system::error_code ignored;
        beast::get_lowest_layer(state_->ws).close(ignored);
        state_->work.reset();
    });
    state_->thread.join();
}

bool WsClient::connect(const std::string& uri, std::chrono::milliseconds timeout,
                       const std::string& origin, const std::string& protocols) {
    State& s = *state_;
    const std::string scheme = "ws://";
    size_t hostEnd = uri.find('/', scheme.size());
    if (uri.compare(0, scheme.size(), scheme) != 0 || hostEnd == std::string::npos) {
        throw std::runtime_error("bad uri " + uri);
    }
    std::string host = uri.substr(scheme.size(), hostEnd - scheme.size());
    std::string target = uri.substr(hostEnd);
    size_t colon = host.rfind(':');
    std::string name = host.substr(0, colon);
    std::string port = colon == std::string::npos ? "80" : host.substr(colon + 1);
    // Set before the work is posted, since the wait below ends as soon as the phase is anything
    // but connecting.
    s.mark(State::connecting, 0);
    // The strings are captured by copy because connect() may time out and return while this
    // handler still runs. The reference to the state stays valid, as the destructor joins the
    // thread before State is destroyed.
    net::post(s.io, [&s, name, port, host, target, origin, protocols] {
        tcp::resolver resolver(s.io);
        boost::system::error_code error;
        auto endpoints = resolver.resolve(name, port, error);
        if (!error) {
            net::connect(beast::get_lowest_layer(s.ws), endpoints, error);
        }
        if (error) {
            // No HTTP answer exists at this point, so the status is 0, which tells an unreachable
            // server from one that refused the handshake.
            s.mark(State::failed, 0);
            return;
        }
        beast::get_lowest_layer(s.ws).set_option(tcp::no_delay(true));
        s.ws.set_option(
            websocket::stream_base::decorator([origin, protocols](websocket::request_type& req) {
                req.erase(beast::http::field::user_agent);
                // An empty argument leaves the header out altogether instead of sending it blank.
                if (!origin.empty()) {
                    req.set(beast::http::field::origin, origin);
                }
                if (!protocols.empty()) {
                    req.set(beast::http::field::sec_websocket_protocol, protocols);
                }
            }));
        s.ws.async_handshake(s.response, host, target, [&s](boost::system::error_code failed) {
            if (failed) {
                s.mark(State::failed, static_cast<int>(s.response.result_int()));
                return;
            }
            // Marked open before reading starts, so a connection that ends at once goes from open
            // to closed and not the other way round.
            s.mark(State::open, 101);
            s.read();
        });
    });
    std::unique_lock<std::mutex> guard(s.lock);
    // On a timeout the phase is still connecting and the result is false, but the attempt is not
    // cancelled and may yet complete on the network thread.
    s.changed.wait_for(guard, timeout, [&s] { return s.phase != State::connecting; });
    return s.phase == State::open;
}

std::string WsClient::protocol() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return std::string(state_->response[beast::http::field::sec_websocket_protocol]);
}

int WsClient::handshakeStatus() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->status;
}

void WsClient::send(const std::string& payload, bool binary) {
    State& s = *state_;
    net::post(s.io, [&s, payload, binary] {
        s.outgoing.emplace_back(payload, binary);
        // With more than one entry a write is already under way, and its completion handler will
        // reach this one.
        if (s.outgoing.size() == 1) {
            s.writeNext();
        }
    });
}

// Only the queue is watched, not the phase: messages received before a close can still be read,
// and on an empty queue a closed connection does not shorten the wait.
std::optional<WsMessage> WsClient::next(std::chrono::milliseconds timeout) {
    State& s = *state_;
    std::unique_lock<std::mutex> guard(s.lock);
    if (!s.changed.wait_for(guard, timeout, [&s] { return !s.messages.empty(); })) {
        return std::nullopt;
    }
    WsMessage message = std::move(s.messages.front());
    s.messages.pop_front();
    return message;
}

// The binary layout is four magic bytes, a four-byte little-endian header length, the JSON header,
// then raw bytes. Length bytes 2C 01 00 00 mean 300, so the raw bytes start at offset 308. A
// binary message without the magic is parsed as JSON text, and malformed JSON throws.
nlohmann::json WsMessage::json() const {
    if (!binary || payload.compare(0, 4, std::string("CVB\x01", 4)) != 0) {
        return nlohmann::json::parse(payload);
    }
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast through unsigned char keeps bytes from 0x80 upwards from being sign-extended
        // into the higher bits.
        length |= static_cast<uint32_t>(static_cast<unsigned char>(payload[4 + i])) << (8 * i);
    }
    nlohmann::json message = nlohmann::json::parse(payload.substr(8, length));
    if (message.contains("bytes")) {
        nlohmann::json::json_pointer at(message["bytes"].get<std::string>());
        // The pointer is only transport information, so it is removed before the bytes are put at
        // the place it names.
        message.erase("bytes");
        message[at] = nlohmann::json::binary(
            std::vector<uint8_t>(payload.begin() + 8 + length, payload.end()));
    }
    return message;
}

std::string binaryMessage(const nlohmann::json& message, const std::string& bytes,
                          const std::string& at) {
    nlohmann::json header = message;
    if (!at.empty()) {
        header["bytes"] = at;
    }
    std::string text = header.dump();
    std::string out("CVB\x01", 4);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, as WsMessage::json reads it; the length covers the header text and
        // not the bytes that follow.
        out += static_cast<char>((text.size() >> (8 * i)) & 0xff);
    }
    return out + text + bytes;
}

std::optional<WsMessage>
WsClient::nextMatching(const std::function<bool(const nlohmann::json&)>& wanted,
                       std::chrono::milliseconds timeout) {
    // One deadline covers the whole search, so a steady stream of unwanted messages cannot prolong
    // it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        auto message = next(left);
        if (!message) {
            return std::nullopt;
        }
        if (wanted(message->json())) {
            return message;
        }
    }
}

std::optional<nlohmann::json> WsClient::nextEvent(const std::string& event,
                                                  std::chrono::milliseconds timeout) {
    auto message = nextMatching(
        [&](const nlohmann::json& m) { return m.contains("event") && m["event"] == event; },
        timeout);
    if (!message) {
        return std::nullopt;
    }
    // An event without "data" gives a JSON null, which differs from the empty optional of a
    // timeout.
    return message->json()["data"];
}

bool WsClient::waitQueued(const std::function<bool(const nlohmann::json&)>& wanted,
                          std::chrono::milliseconds timeout) {
    State& s = *state_;
    std::unique_lock<std::mutex> guard(s.lock);
    // The whole queue is searched again at every change, with the lock held. `wanted` must
    // therefore not call methods of this client that take the same lock, such as next() or
    // isClosed().
    return s.changed.wait_for(guard, timeout, [&] {
        for (const auto& message : s.messages) {
            if (wanted(message.json())) {
                return true;
            }
        }
        return false;
    });
}

void WsClient::close() {
    State& s = *state_;
    {
        // The lock is released before the wait below. A client that never opened, or has already
        // closed, has nothing to shut down and returns at once.
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.phase != State::open) {
            return;
        }
    }
    net::post(s.io, [&s] {
        s.ws.async_close(websocket::close_code::going_away, [&s](boost::system::error_code) {
            // The reading side sees the server's close frame and marks the end.
            boost::system::error_code ignored;
            beast::get_lowest_layer(s.ws).close(ignored);
        });
    });
    std::unique_lock<std::mutex> guard(s.lock);
    // The wait is bounded, so a server that never completes the closing handshake cannot hang the
    // test here.
    s.changed.wait_for(guard, std::chrono::seconds(10), [&s] { return s.phase == State::closed; });
}

int WsClient::closeCode() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->closeCode;
}

bool WsClient::isClosed() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->phase == State::closed;
}

RawSocket::RawSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    // Small writes leave at once instead of being held back to be joined with later ones.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RawSocket::~RawSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void RawSocket::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the process; the
        // error just stops the writing.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

namespace {

// Appends what arrives within `timeout`; false once the peer closed or the time is up.
bool readMore(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Besides ending the wait on time, this keeps a negative timeout from reaching poll, which
    // would take it as waiting without limit.
    if (left.count() <= 0) {
        return false;
    }
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        return false;
    }
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

} // namespace

// Reads straight from the socket: bytes that an earlier readResponse left in pending_ are not part
// of the result.
std::string RawSocket::readAll(std::chrono::milliseconds timeout) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (readMore(fd_, data, deadline)) {
    }
    return data;
}

std::string RawSocket::readHead(std::chrono::milliseconds timeout) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A single receive can bring bytes beyond the blank line; they are cut from the result and not
    // kept for a later read.
    while (data.find("\r\n\r\n") == std::string::npos && readMore(fd_, data, deadline)) {
    }
    return data.substr(0, data.find("\r\n\r\n") + 4);
}

void RawSocket::abort() {
    // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
    linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd_);
    // Tells the destructor that the descriptor is already closed; its number may be in use
    // elsewhere by then.
    fd_ = -1;
}

std::string RawSocket::readResponse(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool head = false;
    bool closed = false;
    for (;;) {
        // A length of 0 while `closed` is false means the response is incomplete and more must be
        // read. Bytes after a complete response stay in pending_ for the next call.
        size_t length = __responseLength(pending_, head, closed);
        if (length > 0 || closed) {
            std::string response = pending_.substr(0, length);
            pending_.erase(0, length);
            return response;
        }
        // Also set when the time is up. The loop then makes one more pass, so __responseLength can
        // judge what has arrived with no more to come.
        closed = !readMore(fd_, pending_, deadline);
    }
}

std::string httpExchange(int port, const std::string& request) {
    RawSocket socket(port);
    socket.write(request);
    return socket.readResponse();
}

int httpStatus(const std::string& response) {
    if (response.compare(0, 5, "HTTP/") != 0 || response.find(' ') == std::string::npos) {
        return 0;
    }
    // In "HTTP/1.1 403 Forbidden" the first space is at index 8, so atoi starts at index 9 and
    // stops at the next space, giving 403.
    return std::atoi(response.c_str() + response.find(' ') + 1);
}

std::string maskedFrame(const std::string& payload, bool binary) {
    std::string frame;
    // The high bit marks the final frame and the low bits the kind, so text starts with 0x81 and
    // binary with 0x82.
    frame += static_cast<char>(0x80 | (binary ? 0x2 : 0x1));
    uint64_t size = payload.size();
    // Sizes below 126 fit in the length byte, whose high bit says the payload is masked. Larger
    // ones use the markers 126 or 127, followed by two or eight bytes, highest first: 300 becomes
    // FE 01 2C.
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((size >> shift) & 0xff);
        }
    }
    // A fixed key makes the frame the same on every run. With it "Hi" (48 69) is sent as 59 4B.
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) {
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    return frame;
}

} // namespace testing_support
