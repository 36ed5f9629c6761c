/*
 * A small blocking HTTP/1.1 client for tests, over a loopback socket. write() sends request bytes;
 * read() gathers bytes in buffer_ until __responseLength() finds a whole response at its start,
 * cuts that part off and hands it to parse(). Whatever is left stays in buffer_ for the next
 * read(), so responses come out in the order they arrived, and `head` must match the request being
 * answered. rawHttp() and httpGet() do one exchange on a connection of their own.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

std::string lower(std::string text) {
    for (auto& c : text) {
        // std::tolower is undefined for negative values other than EOF, which a plain char above
        // 127 can be, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Expects a whole response as cut by __responseLength(), so the blank line after the head is
// there. std::stoi throws when no number follows the first space. A header that comes twice keeps
// its last value.
HttpReply parse(const std::string& raw, bool head) {
    size_t headEnd = raw.find("\r\n\r\n");
    HttpReply reply;
    reply.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
    // Starts after the status line. The last header's line end lies at headEnd itself, so the
    // search still finds it, and `line` then becomes headEnd + 2, which ends the loop.
    size_t line = raw.find("\r\n") + 2;
    while (line < headEnd) {
        size_t end = raw.find("\r\n", line);
        std::string text = raw.substr(line, end - line);
        size_t colon = text.find(':');
        if (colon != std::string::npos) {
            size_t value = text.find_first_not_of(' ', colon + 1);
            reply.headers[lower(text.substr(0, colon))] =
                value == std::string::npos ? "" : text.substr(value);
        }
        line = end + 2;
    }
    if (!head) {
        reply.body = raw.substr(headEnd + 4);
    }
    return reply;
}

} // namespace

std::string HttpReply::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

size_t __responseLength(const std::string& raw, bool head, bool closed) {
    size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return 0;
    }
    size_t bodyStart = headEnd + 4;
    // "HTTP/1.1 204 No Content" gives 204. Bytes that do not start like a response give 0 and are
    // measured as if they could have a body.
    int status = raw.compare(0, 5, "HTTP/") == 0 && raw.find(' ') < headEnd
                     ? std::atoi(raw.c_str() + raw.find(' ') + 1)
                     : 0;
    // These answers end with their head even if they carry a Content-Length; counting it would
    // wait for bytes that do not come.
    if (head || status == 304 || status == 204 || (status >= 100 && status < 200)) {
        return bodyStart;
    }
    std::string headText = lower(raw.substr(0, headEnd + 2));
    // The leading line break makes the name match only at the start of a line, so
    // "X-Content-Length:" is not taken for it. The searched text is 17 characters long, which is
    // the offset to the value below.
    size_t at = headText.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        // Without a length, only the end of the connection marks the end of the body.
        return closed ? raw.size() : 0;
    }
    size_t length = std::stoull(headText.substr(at + 17));
    // With the blank line at 60 and a length of 5, the body starts at 64 and the result is 69,
    // once at least 69 bytes are there. Bytes beyond that belong to the next response.
    return raw.size() >= bodyStart + length ? bodyStart + length : 0;
}

HttpConnection::HttpConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        // -1 is the mark for "not connected" that the other methods test before they use the
        // socket.
        fd_ = -1;
    }
    int on = 1;
    if (fd_ >= 0) {
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void HttpConnection::write(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the test process. An
        // error stops the writing without telling the caller.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
}

std::optional<HttpReply> HttpConnection::read(bool head, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool closed = false;
    for (;;) {
        // Looked at before the socket, because an earlier recv() may already have brought this
        // response.
        size_t length = __responseLength(buffer_, head, closed);
        if (length > 0) {
            std::string raw = buffer_.substr(0, length);
            buffer_.erase(0, length);
            if (raw.compare(0, 5, "HTTP/") != 0) {
                return std::nullopt;
            }
            return parse(raw, head);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // `closed` is tested only after the length was worked out again with it, so a body that
        // ends with the connection is still returned.
        if (closed || fd_ < 0 || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd waiting{fd_, POLLIN, 0};
        // Waits for the time left, not the full timeout, so a server that sends in small pieces
        // cannot extend the deadline.
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char chunk[65536];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            closed = true;
        } else {
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }
}

// Bytes that arrive before the close are kept in buffer_, where a later read() finds them. A
// connection that was never made counts as closed, and so does a recv() error such as a reset.
bool HttpConnection::waitClosed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (fd_ < 0) {
            return true;
        }
        if (left.count() <= 0) {
            return false;
        }
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[65536];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return true;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
    }
}

std::optional<HttpReply> rawHttp(int port, const std::string& request) {
    HttpConnection connection(port);
    if (!connection.isConnected()) {
        return std::nullopt;
    }
    connection.write(request);
    return connection.read(request.compare(0, 5, "HEAD ") == 0);
}

std::optional<HttpReply> httpGet(int port, const std::string& target,
                                 const std::string& extraHeaders) {
    // "Connection: close" asks the server to hang up after its answer, so that read() can finish a
    // body without a Content-Length before its timeout.
    return rawHttp(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\n" + extraHeaders + "Connection: close\r\n\r\n");
}

} // namespace testing_support
