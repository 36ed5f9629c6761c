// An HTTP connection: requests read one after another (pipelined ones in order), answers written
// with their bodies streamed from the file, kept alive between requests, and the time-outs that
// keep a slow or silent client from holding the server.
#include "core/log.h"
#include "core/system/system.h"
#include "server/http_answer.h"
#include "server/listener.h"
#include "server/session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cerrno>
#include <memory>
#include <optional>
#include <unistd.h>

namespace corserver {
namespace {

using Clock = std::chrono::steady_clock;

// A request's head may be this large (431 beyond it).
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// Bytes read ahead of the parser: pipelined requests wait here.
constexpr std::size_t kReadBufferLimit = 64 * 1024;
// Bodies up to this size go out in one write with their head; larger ones are sent by the kernel
// from the file, or, where it cannot, in chunks of kChunk through the connection's buffer.
constexpr std::size_t kInlineBody = 16 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
// Bytes handed to the kernel per sendfile call before other connections get their turn.
constexpr std::size_t kSendfileChunk = 2 * 1024 * 1024;
// After the last answer, bytes the client still sends are read and dropped for this long, so
// that closing does not reset the connection under the answer.
constexpr std::chrono::seconds kLingerTime(2);

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    explicit HttpSession(tcp::socket socket)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), buffer_(kReadBufferLimit),
          limits_(limits()) {}

    void start() {
        boost::system::error_code ignored;
        // Small answers must not wait for the peer's delayed acknowledgement.
        socket_.set_option(tcp::no_delay(true), ignored);
        socket_.native_non_blocking(true, ignored);
        setDeadline(limits_.header);
        readHeader();
    }

private:
    tcp::socket socket_;
    net::steady_timer timer_;
    Clock::time_point deadline_;
    Clock::time_point timerExpiry_ = Clock::time_point::max();
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    Limits limits_;
    unsigned answered_ = 0;
    bool closed_ = false;

    // The answer being written.
    HttpAnswer answer_;
    std::string out_; // the head, small bodies, and chunks of large ones
    int64_t sent_ = 0;
    bool keepAlive_ = false;
    bool writing_ = false;
    bool cutShort_ = false;
    bool sendfileWorks_ = true;

    // One timer per connection. Moving a deadline later costs nothing: the timer, when it fires
    // early, waits again for the rest.
    void setDeadline(std::chrono::milliseconds span) {
        deadline_ = Clock::now() + span;
        if (deadline_ < timerExpiry_) {
            armTimer();
        }
    }

    void armTimer() {
        timerExpiry_ = deadline_;
        timer_.expires_at(deadline_);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
            if (error || self->closed_) {
                return;
            }
            if (Clock::now() >= self->deadline_) {
                // A client that stopped taking an answer is reset, which also frees the bytes
                // the kernel still holds for it.
                self->close(self->writing_);
            } else {
                self->armTimer();
            }
        });
    }

    void close(bool reset = false) {
        if (closed_) {
            return;
        }
        closed_ = true;
        boost::system::error_code ignored;
        if (reset) {
            socket_.set_option(net::socket_base::linger(true, 0), ignored);
        }
        socket_.close(ignored);
        timer_.cancel();
        answer_ = HttpAnswer{};
    }

    void readHeader() {
        if (closed_) {
            return;
        }
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        auto self = shared_from_this();
        if (answered_ == 0 || buffer_.size() > 0) {
            // The first request's time runs from the connection's start; a pipelined one has
            // begun already.
            if (answered_ > 0) {
                setDeadline(limits_.header);
            }
            http::async_read_header(
                socket_, buffer_, *parser_,
                [self](boost::system::error_code error, std::size_t) { self->onHeader(error); });
            return;
        }
        // A kept-alive connection: idle until the next request starts, then its head must
        // arrive in time.
        setDeadline(limits_.keepAlive);
        http::async_read_some(
            socket_, buffer_, *parser_, [self](boost::system::error_code error, std::size_t) {
                if (error || self->parser_->is_header_done()) {
                    self->onHeader(error);
                    return;
                }
                self->setDeadline(self->limits_.header);
                http::async_read_header(
                    self->socket_, self->buffer_, *self->parser_,
                    [self](boost::system::error_code more, std::size_t) { self->onHeader(more); });
            });
    }

    void refuse(int status) {
        answer_ = HttpAnswer{};
        answer_.status = status;
        keepAlive_ = false;
        writeAnswer(11);
    }

    void onHeader(boost::system::error_code error) {
        if (closed_) {
            return;
        }
        if (error == http::error::header_limit || error == http::error::buffer_overflow) {
            refuse(431);
            return;
        }
        if (error &&
            error.category() == http::make_error_code(http::error::bad_target).category() &&
            error != http::error::end_of_stream && error != http::error::partial_message) {
            refuse(400);
            return;
        }
        if (error) {
            close(); // the client left, or its time ran out
            return;
        }
        auto& request = parser_->get();
        HttpRequest view = viewOf(request);

        if (beast::websocket::is_upgrade(request)) {
            std::string refusal = __whyWebSocketRefused(view);
            if (refusal.empty()) {
                closed_ = true;
                timer_.cancel();
                serveWebSocket(std::move(socket_), parser_->release());
                return;
            }
            debug::log(debug::WARNING,
                       "A WebSocket connection was refused (403): " + refusal + ".");
            refuse(403);
            return;
        }

        answer_ = __answerHttp(view);
        ++answered_;
        // A body is never read: a request that has one ends the connection after its answer.
        keepAlive_ = request.keep_alive() && parser_->is_done() && !answer_.close &&
                     answered_ < limits_.requestsPerConnection;
        writeAnswer(request.version());
    }

    void writeAnswer(unsigned version) {
        out_.clear();
        out_ += "HTTP/1.1 ";
        out_ += std::to_string(answer_.status);
        out_ += ' ';
        auto reason = http::obsolete_reason(static_cast<http::status>(answer_.status));
        out_.append(reason.data(), reason.size());
        out_ += "\r\n";
        for (const auto& [name, value] : answer_.headers) {
            out_.append(name).append(": ").append(value).append("\r\n");
        }
        if (answer_.contentLength >= 0) {
            out_.append("Content-Length: ").append(std::to_string(answer_.contentLength));
            out_ += "\r\n";
        }
        if (!keepAlive_) {
            out_ += "Connection: close\r\n";
        } else if (version < 11) {
            out_ += "Connection: keep-alive\r\n";
        }
        out_ += "\r\n";
        out_ += answer_.data;
        answer_.data = std::string();
        sent_ = 0;
        cutShort_ = false;
        // A small body travels in the same write as its head.
        if (answer_.file.length() > 0 &&
            answer_.file.length() <= static_cast<int64_t>(kInlineBody)) {
            size_t before = out_.size();
            if (!answer_.file.appendTo(out_) ||
                static_cast<int64_t>(out_.size() - before) != answer_.file.length()) {
                reportCutShort();
            }
            answer_.file = {};
        }
        writing_ = true;
        setDeadline(limits_.writeIdle);
        net::async_write(socket_, net::buffer(out_),
                         [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                             if (error) {
                                 self->close();
                             } else {
                                 self->streamBody();
                             }
                         });
    }

    void reportCutShort() {
        cutShort_ = true;
        debug::log(debug::ERROR, "A file changed or failed while it was being served; the "
                                 "response ends short of its length.");
    }

    void progress() { setDeadline(limits_.writeIdle); }

    void streamBody() {
        if (closed_) {
            return;
        }
        const fs::FileWindow& file = answer_.file;
        int64_t remaining = file.length() - sent_;
        if (remaining <= 0 || cutShort_) {
            finishAnswer();
            return;
        }
        auto self = shared_from_this();
        if (file.bytes()) {
            // Bytes in memory (the bundle injected into the executable) go out from where they
            // are, as fast as the client takes them.
            socket_.async_write_some(
                net::buffer(file.bytes() + sent_,
                            static_cast<size_t>(std::min<int64_t>(remaining, 1 << 20))),
                [self](boost::system::error_code error, std::size_t written) {
                    if (error) {
                        self->close();
                        return;
                    }
                    self->sent_ += static_cast<int64_t>(written);
                    self->progress();
                    self->streamBody();
                });
            return;
        }
        if (sendfileWorks_) {
            sendFromFile(remaining);
            return;
        }
        // Through the connection's buffer, one chunk at a time.
        out_.clear();
        size_t chunk = static_cast<size_t>(std::min<int64_t>(remaining, kChunk));
        out_.resize(chunk);
        ssize_t got = ::pread(file.fd(), out_.data(), chunk, file.offset() + sent_);
        if (got <= 0) {
            reportCutShort();
            finishAnswer();
            return;
        }
        out_.resize(static_cast<size_t>(got));
        net::async_write(socket_, net::buffer(out_),
                         [self](boost::system::error_code error, std::size_t written) {
                             if (error) {
                                 self->close();
                                 return;
                             }
                             self->sent_ += static_cast<int64_t>(written);
                             self->progress();
                             self->streamBody();
                         });
    }

    // The kernel copies from the file to the socket: no bytes pass through this process.
    void sendFromFile(int64_t remaining) {
        const fs::FileWindow& file = answer_.file;
        size_t chunk = static_cast<size_t>(std::min<int64_t>(remaining, kSendfileChunk));
        int64_t offset = file.offset() + sent_;
        ssize_t sent = sys::sendFile(socket_.native_handle(), file.fd(), offset, chunk);
        auto self = shared_from_this();
        if (sent > 0) {
            sent_ += sent;
            progress();
            if (static_cast<size_t>(sent) == chunk) {
                // Other connections get their turn before the next chunk.
                net::post(socket_.get_executor(), [self] { self->streamBody(); });
            } else {
                waitWritable();
            }
            return;
        }
        if (sent == 0) {
            reportCutShort(); // the file ends sooner than when it was opened
            finishAnswer();
            return;
        }
        if (errno == EAGAIN || errno == EINTR) {
            waitWritable();
        } else if (errno == EINVAL || errno == ENOSYS || errno == EOVERFLOW) {
            sendfileWorks_ = false; // a file system without it: read and write instead
            streamBody();
        } else {
            close();
        }
    }

    void waitWritable() {
        socket_.async_wait(tcp::socket::wait_write,
                           [self = shared_from_this()](boost::system::error_code error) {
                               if (error) {
                                   self->close();
                               } else {
                                   self->streamBody();
                               }
                           });
    }

    void finishAnswer() {
        writing_ = false;
        answer_ = HttpAnswer{};
        if (out_.capacity() > 4 * kChunk) {
            out_ = std::string(); // an exceptionally large head
        }
        if (cutShort_) {
            close(); // the client must see the body end before its promised length
        } else if (keepAlive_) {
            readHeader();
        } else {
            linger();
        }
    }

    // The answer's bytes are all with the kernel; the client is told that nothing more follows
    // and has a moment to take them before the connection goes.
    void linger() {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        deadline_ = Clock::now() + kLingerTime;
        if (deadline_ < timerExpiry_) {
            armTimer();
        }
        drain();
    }

    void drain() {
        out_.resize(kChunk);
        socket_.async_read_some(
            net::buffer(out_),
            [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                if (error) {
                    self->close();
                } else {
                    self->drain();
                }
            });
    }
};

} // namespace

void serveHttp(tcp::socket socket) {
    std::make_shared<HttpSession>(std::move(socket))->start();
}

} // namespace corserver
