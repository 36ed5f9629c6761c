#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string& name) const;
};

// A plain TCP connection to 127.0.0.1 that speaks HTTP/1.1 as written: requests go out exactly as
// given, and responses are read one at a time by their framing, so that one connection can
// carry several.
class HttpConnection {
public:
    explicit HttpConnection(int port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool isConnected() const { return fd_ >= 0; }
    void write(const std::string& bytes);
    // The next response: its Content-Length decides where it ends (nothing follows the head of
    // an answer to HEAD, or of a 304), else the connection's end. Nothing when the connection
    // ends before a whole response, or after `timeout`.
    std::optional<HttpReply> read(bool head = false,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether the server has closed the connection (after any bytes still to read) within
    // `timeout`.
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    int fd_ = -1;
    std::string buffer_;
};

// Sends `request` exactly as given (no normalisation of the path) to 127.0.0.1:port over a new
// connection and reads one response. Nothing when the exchange fails.
std::optional<HttpReply> rawHttp(int port, const std::string& request);

// A GET of `target` with the given extra header lines ("Name: value\r\n" each).
std::optional<HttpReply> httpGet(int port, const std::string& target,
                                 const std::string& extraHeaders = "");

// The first response at the start of `raw` (a response as received): its length in bytes, or
// 0 while it is incomplete. `closed`: nothing more will arrive.
size_t __responseLength(const std::string& raw, bool head, bool closed);

} // namespace testing_support
