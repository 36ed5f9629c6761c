#include "support/ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace testing_support {

using Client = websocketpp::client<websocketpp::config::asio_client>;

struct WsClient::State {
    Client client;
    std::thread thread;
    Client::connection_ptr connection;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<WsMessage> messages;
    enum { idle, connecting, open, failed, closed } phase = idle;
    int status = 0;
};

WsClient::WsClient() : state_(std::make_unique<State>()) {
    auto& client = state_->client;
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    client.set_max_message_size(256u * 1024u * 1024u);
    client.start_perpetual();
    state_->thread = std::thread([this] { state_->client.run(); });
}

WsClient::~WsClient() {
    close();
    state_->client.stop_perpetual();
    state_->client.stop();
    state_->thread.join();
}

bool WsClient::connect(const std::string& uri, std::chrono::milliseconds timeout) {
    State& s = *state_;
    websocketpp::lib::error_code error;
    auto connection = s.client.get_connection(uri, error);
    if (error) {
        throw std::runtime_error("bad uri " + uri);
    }
    auto mark = [&s](auto phase, int status) {
        std::lock_guard<std::mutex> guard(s.lock);
        s.phase = phase;
        s.status = status;
        s.changed.notify_all();
    };
    connection->set_open_handler([mark](websocketpp::connection_hdl) { mark(State::open, 101); });
    connection->set_fail_handler([&s, mark](websocketpp::connection_hdl handle) {
        websocketpp::lib::error_code ignored;
        auto failed = s.client.get_con_from_hdl(handle, ignored);
        mark(State::failed, failed ? failed->get_response_code() : 0);
    });
    connection->set_close_handler([&s](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> guard(s.lock);
        s.phase = State::closed;
        s.changed.notify_all();
    });
    connection->set_message_handler([&s](websocketpp::connection_hdl, Client::message_ptr message) {
        std::lock_guard<std::mutex> guard(s.lock);
        s.messages.push_back(
            {message->get_payload(), message->get_opcode() == websocketpp::frame::opcode::binary});
        s.changed.notify_all();
    });
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.phase = State::connecting;
        s.connection = connection;
    }
    s.client.connect(connection);
    std::unique_lock<std::mutex> guard(s.lock);
    s.changed.wait_for(guard, timeout, [&s] { return s.phase != State::connecting; });
    return s.phase == State::open;
}

int WsClient::handshakeStatus() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->status;
}

void WsClient::send(const std::string& payload, bool binary) {
    auto opcode = binary ? websocketpp::frame::opcode::binary : websocketpp::frame::opcode::text;
    if (state_->connection) {
        state_->connection->send(payload, opcode);
    }
}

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

std::optional<WsMessage>
WsClient::nextMatching(const std::function<bool(const nlohmann::json&)>& wanted,
                       std::chrono::milliseconds timeout) {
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
    return message->json()["data"];
}

bool WsClient::waitQueued(const std::function<bool(const nlohmann::json&)>& wanted,
                          std::chrono::milliseconds timeout) {
    State& s = *state_;
    std::unique_lock<std::mutex> guard(s.lock);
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
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.phase != State::open) {
            return;
        }
    }
    // Closing from the network thread: WebSocket++ reads the connection state there unlocked.
    asio::post(s.client.get_io_service(), [connection = s.connection] {
        websocketpp::lib::error_code ignored;
        connection->close(websocketpp::close::status::going_away, "", ignored);
    });
    std::unique_lock<std::mutex> guard(s.lock);
    s.changed.wait_for(guard, std::chrono::seconds(10), [&s] { return s.phase == State::closed; });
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
    while (data.find("\r\n\r\n") == std::string::npos && readMore(fd_, data, deadline)) {
    }
    return data.substr(0, data.find("\r\n\r\n") + 4);
}

void RawSocket::abort() {
    linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd_);
    fd_ = -1;
}

std::string httpExchange(int port, const std::string& request) {
    RawSocket socket(port);
    socket.write(request);
    return socket.readAll();
}

int httpStatus(const std::string& response) {
    if (response.compare(0, 5, "HTTP/") != 0 || response.find(' ') == std::string::npos) {
        return 0;
    }
    return std::atoi(response.c_str() + response.find(' ') + 1);
}

std::string maskedFrame(const std::string& payload, bool binary) {
    std::string frame;
    frame += static_cast<char>(0x80 | (binary ? 0x2 : 0x1));
    uint64_t size = payload.size();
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
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) {
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    return frame;
}

} // namespace testing_support
