// A WebSocket connection: the handshake, its messages handed to the call thread one at a time,
// and the queue of replies and events that any thread may add to, bounded so that a client that
// stops reading cannot make the runtime hold any amount for it, and bounded over all clients
// together so that many of them cannot either.
#include "core/log.h"
#include "kit/authbasic.h"
#include "server/calls.h"
#include "server/http_answer.h"
#include "server/listener.h"
#include "server/parked.h"
#include "server/registry.h"
#include "server/session.h"

#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace corserver {
namespace {

namespace websocket = beast::websocket;

// Time to answer the handshake, and for the closing handshake.
constexpr std::chrono::seconds kHandshakeTimeout(5);
// A connection disconnected for the bound on all connections together: time for the message on
// its way to be taken, so that the close frame can follow it, before the connection is reset.
constexpr std::chrono::seconds kShedGrace(10);
// A message's buffer up to this size is kept for a later message; a larger one is let go.
constexpr std::size_t kSpareBuffer = 16 * 1024;

class WsSession;

// The connections, for the bound on their backlogs together. Never destroyed: a connection may
// end while the process exits.
struct Backlogs {
    std::mutex lock;
    std::map<const WsSession*, std::weak_ptr<WsSession>> sessions;
    // The bytes waiting for all connections.
    std::atomic<std::size_t> total{0};
    // One disconnection at a time, each after a fresh look at the total.
    std::mutex shedding;
};

// The window whose connect token the admitted handshake carries (it was checked: any one it
// carries names the same holder).
std::string windowOf(const UpgradeRequest& request) {
    std::string resource(request.target());
    std::optional<std::string> window;
    if (__hasConnectToken(resource)) {
        window = authbasic::windowOfConnectToken(__getConnectTokenFromUrl(resource));
    }
    if (auto token = __getConnectTokenFromProtocols(request[http::field::sec_websocket_protocol]);
        !window && token) {
        window = authbasic::windowOfConnectToken(*token);
    }
    return window.value_or("");
}

Backlogs& backlogs() {
    static Backlogs* instance = new Backlogs();
    return *instance;
}

class WsSession : public Peer, public Caller, public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket socket, UpgradeRequest request)
        : ws_(std::move(socket)), request_(std::move(request)), resource_(request_.target()),
          extension_(__isExtensionEndpoint(resource_)), binary_(wire::wantsBinary(resource_)),
          bytesApart_(wire::wantsBytesApart(resource_)),
          bytesOverHttp_(wire::wantsBytesOverHttp(resource_)), backlogLimit_(limits().sendBacklog),
          backlogTotalLimit_(limits().sendBacklogTotal), idleLimit_(limits().webSocketIdle),
          shedTimer_(ws_.get_executor()), idleTimer_(ws_.get_executor()),
          windowId_(windowOf(request_)) {}

    ~WsSession() override {
        Backlogs& all = backlogs();
        std::lock_guard<std::mutex> guard(all.lock);
        all.sessions.erase(this);
    }

    void start() {
        {
            Backlogs& all = backlogs();
            std::lock_guard<std::mutex> guard(all.lock);
            all.sessions.emplace(this, weak_from_this());
        }
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kHandshakeTimeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        // A pong (or any control frame) is a sign of life too.
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard_ = true; });
        std::string protocol = __answeredProtocol(request_[http::field::sec_websocket_protocol]);
        ws_.set_option(
            websocket::stream_base::decorator([protocol](websocket::response_type& response) {
                response.erase(http::field::server);
                if (!protocol.empty()) {
                    response.set(http::field::sec_websocket_protocol, protocol);
                }
            }));
        ws_.read_message_max(kMaxMessageSize);
        // Every message goes out as one frame, straight from the queued bytes.
        ws_.auto_fragment(false);
        ws_.async_accept(request_, [self = shared_from_this()](boost::system::error_code error) {
            self->request_ = {};
            if (error) {
                self->end();
                return;
            }
            self->registered_ = true;
            self->watchIdle();
            // Before anything else: the client learns that its binary messages are understood.
            if (self->binary_) {
                self->send(wire::welcomeMessage(self->bytesApart_, self->bytesOverHttp_));
            }
            handleConnect(self, self->resource_);
            self->read();
        });
    }

    bool send(Outgoing message) override { return queue(std::move(message), false); }

    bool takesBinary() const override { return binary_; }

    std::string windowId() const override { return windowId_; }

    void waitForRoom(std::size_t bytes, std::chrono::milliseconds patience) override {
        std::unique_lock<std::mutex> guard(lock_);
        while (!gone_ && unsent_ > bytes) {
            std::size_t before = sent_;
            if (!room_.wait_for(guard, patience, [&] { return gone_ || unsent_ <= bytes; }) &&
                sent_ == before) {
                return;
            }
        }
    }

    bool finishCall(std::optional<Outgoing> reply) override {
        if (!reply) {
            net::post(ws_.get_executor(), [self = shared_from_this()] { self->read(); });
            return true;
        }
        return queue(asReply(std::move(*reply)), true);
    }

    void refuseMessage() override {
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            if (self->ended_ || self->closing_) {
                return;
            }
            self->closing_ = true;
            self->ws_.async_close(websocket::close_reason(websocket::close_code::bad_payload,
                                                          "malformed binary message"),
                                  [self](boost::system::error_code) { self->end(); });
        });
    }

    bool lateReply(Outgoing reply) override { return queue(asReply(std::move(reply)), false); }

    // Any thread. While the bytes waiting for all connections together are over `limit`,
    // disconnects the connection that holds the most of them.
    static void shedLargest(std::size_t limit) {
        Backlogs& all = backlogs();
        std::lock_guard<std::mutex> one(all.shedding);
        if (all.total.load() <= limit) {
            return;
        }
        std::vector<std::shared_ptr<WsSession>> sessions;
        {
            std::lock_guard<std::mutex> guard(all.lock);
            for (const auto& entry : all.sessions) {
                if (auto session = entry.second.lock()) {
                    sessions.push_back(std::move(session));
                }
            }
        }
        std::shared_ptr<WsSession> largest;
        std::size_t most = 0;
        for (const auto& session : sessions) {
            std::size_t held = session->backlog_.load();
            if (held > most && !session->shed_.load()) {
                most = held;
                largest = session;
            }
        }
        if (largest) {
            largest->shed(all.total.load(), limit);
        }
    }

private:
    websocket::stream<tcp::socket> ws_;
    UpgradeRequest request_;
    std::string resource_;
    bool extension_;
    // The client asked for binary messages, and for their bytes as messages of their own.
    bool binary_;
    bool bytesApart_;
    // The client asked for large bytes over HTTP: they are left at an address (parked.h).
    bool bytesOverHttp_;
    std::size_t backlogLimit_;
    std::size_t backlogTotalLimit_;
    std::chrono::milliseconds idleLimit_;
    // Ends a connection whose close frame cannot leave behind a message it does not take.
    net::steady_timer shedTimer_;
    // The watch for a peer that vanished (I/O thread): something came since the last look; a
    // ping went out at the last look; one of the connection's calls runs, so that it reads
    // nothing (and the client waits for the runtime) meanwhile.
    net::steady_timer idleTimer_;
    const std::string windowId_;
    bool heard_ = false;
    bool pinged_ = false;
    bool calling_ = false;
    // The connection was chosen to go for the bound on all connections (any thread), and it
    // closes once its message on the way is written (I/O thread).
    std::atomic<bool> shed_{false};
    bool closeWhenWritten_ = false;
    // A copy of unsent_ that the bound on all connections reads without the lock.
    std::atomic<std::size_t> backlog_{0};

    // I/O thread: the message being read, and the buffer the one before came in.
    std::string incoming_;
    std::string spare_;
    bool registered_ = false;
    bool ended_ = false;
    bool closing_ = false;
    std::optional<bool> fixedBinary_;
    // Written on the I/O thread before a message is submitted, read by the call thread after and
    // by whichever thread has a late reply.
    std::atomic<bool> replyBinary_{false};

    // Any thread, under the lock.
    std::mutex lock_;
    std::deque<Outgoing> queue_;
    std::size_t unsent_ = 0;
    // Bytes written so far, and the wake-up of senders that wait for room.
    std::size_t sent_ = 0;
    std::condition_variable room_;
    bool writing_ = false;
    bool gone_ = false;

    // With the lock held: every change of unsent_ goes through here, so that the total over all
    // connections stays its sum. A connection chosen to go no longer counts: what it still
    // writes is let go within kShedGrace, and must not make another one go.
    void setUnsent(std::size_t value) {
        if (!shed_) {
            backlogs().total.fetch_add(value - unsent_);
        }
        unsent_ = value;
        backlog_ = value;
    }

    // Any thread. Drops what waits behind the message on the way, and closes with a reason once
    // that message is written, or ends the connection when the client does not take it in time.
    void shed(std::size_t total, std::size_t limit) {
        std::size_t held = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (gone_) {
                return;
            }
            gone_ = true;
            held = unsent_;
            backlogs().total.fetch_sub(unsent_);
            shed_ = true;
            if (writing_ && !queue_.empty()) {
                Outgoing onTheWay = std::move(queue_.front());
                queue_.clear();
                setUnsent(onTheWay.size());
                queue_.push_back(std::move(onTheWay));
            } else {
                queue_.clear();
                setUnsent(0);
            }
        }
        room_.notify_all();
        debug::log(debug::ERROR, "The WebSocket clients together have " + std::to_string(total) +
                                     " bytes waiting to be sent, more than the " +
                                     std::to_string(limit) +
                                     " the runtime keeps: the client holding the most (" +
                                     std::to_string(held) + " bytes) is disconnected (" +
                                     resource_.substr(0, resource_.find('?')) + ").");
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            if (self->ended_) {
                return;
            }
            self->closeWhenWritten_ = true;
            bool idle = false;
            {
                std::lock_guard<std::mutex> guard(self->lock_);
                idle = !self->writing_;
            }
            if (idle) {
                self->closeForBacklog();
            }
            self->shedTimer_.expires_after(kShedGrace);
            self->shedTimer_.async_wait([self](boost::system::error_code error) {
                if (!error) {
                    self->end(true);
                }
            });
        });
    }

    // I/O thread.
    void closeForBacklog() {
        if (ended_ || closing_) {
            return;
        }
        closing_ = true;
        ws_.async_close(websocket::close_reason(websocket::close_code::try_again_later,
                                                "too many bytes wait for the runtime's clients"),
                        [self = shared_from_this()](boost::system::error_code) { self->end(); });
    }

    // Text replies go in the frame type an extension chose.
    Outgoing asReply(Outgoing reply) const {
        if (!reply.binary) {
            reply.binary = replyBinary_;
        }
        reply.answer = true;
        return reply;
    }

    // A reply also lets the connection read its next message, in the same hand-over.
    bool queue(Outgoing message, bool resumeReading) {
        bool queued = false;
        bool startWriting = false;
        std::size_t overflow = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!gone_ && unsent_ > 0 && unsent_ + message.size() > backlogLimit_) {
                gone_ = true;
                overflow = unsent_;
            }
            if (!gone_) {
                setUnsent(unsent_ + message.size());
                queue_.push_back(std::move(message));
                queued = true;
                startWriting = !writing_;
                writing_ = true;
            }
        }
        auto self = shared_from_this();
        if (overflow > 0) {
            room_.notify_all();
            debug::log(debug::ERROR,
                       "A WebSocket client has stopped reading: " + std::to_string(overflow) +
                           " bytes wait for it and no more are kept, so it is disconnected (" +
                           resource_.substr(0, resource_.find('?')) + ").");
            net::post(ws_.get_executor(), [self] { self->end(true); });
        } else if (queued && (startWriting || resumeReading)) {
            net::post(ws_.get_executor(), [self, startWriting, resumeReading] {
                if (startWriting) {
                    self->writeNext();
                }
                if (resumeReading) {
                    self->read();
                }
            });
        }
        std::size_t totalLimit = backlogTotalLimit_;
        if (queued && backlogs().total.load() > totalLimit) {
            shedLargest(totalLimit);
        }
        return queued;
    }

    // I/O thread: every half of the idle limit, a connection that sent nothing since the last
    // look is pinged, and one that has still sent nothing at the next (not even the pong) is
    // ended. While one of its calls runs, its silence is the runtime's, not the client's. A
    // coarse watch of the session's own: the library's idle timer is cancelled and set again for
    // every message read.
    void watchIdle() {
        idleTimer_.expires_after(idleLimit_ / 2);
        idleTimer_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
            auto self = weak.lock();
            if (error || !self || self->ended_ || self->closing_) {
                return;
            }
            if (self->heard_ || self->calling_) {
                self->heard_ = false;
                self->pinged_ = false;
            } else if (!self->pinged_) {
                self->pinged_ = true;
                self->ws_.async_ping({}, [self](boost::system::error_code) {});
            } else {
                self->end();
                return;
            }
            self->watchIdle();
        });
    }

    void writeNext() {
        Outgoing next;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (queue_.empty() || ended_) {
                writing_ = false;
                if (closeWhenWritten_) {
                    closeForBacklog();
                }
                return;
            }
            next = queue_.front();
        }
        ws_.binary(next.binary);
        // The handlers hold the bytes being written: ending the connection empties the queue.
        auto self = shared_from_this();
        if (next.answer && next.bytes && bytesOverHttp_ &&
            next.bytes->size() >= parked::kFromSize) {
            // Left at an address that the header names, unless too much is left already.
            std::string path = parked::leave(this, next.bytes);
            if (!path.empty()) {
                auto header =
                    std::make_shared<const std::string>(wire::withBytesAt(*next.text, path));
                ws_.async_write(net::buffer(*header),
                                [self, next, header](boost::system::error_code error, std::size_t) {
                                    self->written(next, error);
                                });
                return;
            }
        }
        if (next.bytes && bytesApart_) {
            // The header, then the bytes as the next message, which nothing can come between.
            ws_.async_write(net::buffer(*next.text), [self, next](boost::system::error_code error,
                                                                  std::size_t) {
                if (error) {
                    self->written(next, error);
                    return;
                }
                self->ws_.async_write(net::buffer(*next.bytes),
                                      [self, next](boost::system::error_code failed, std::size_t) {
                                          self->written(next, failed);
                                      });
            });
            return;
        }
        // A binary message's bytes follow its header in the same frame, from where they are.
        std::array<net::const_buffer, 2> buffers{
            net::buffer(*next.text), next.bytes ? net::buffer(*next.bytes) : net::const_buffer()};
        ws_.async_write(buffers, [self = std::move(self), next = std::move(next)](
                                     boost::system::error_code error, std::size_t) {
            self->written(next, error);
        });
    }

    // I/O thread: the message at the front of the queue has gone out, or failed to.
    void written(const Outgoing& message, boost::system::error_code error) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!queue_.empty()) {
                queue_.pop_front();
                setUnsent(unsent_ - message.size());
                sent_ += message.size();
            }
        }
        room_.notify_all();
        if (error) {
            end();
        } else {
            writeNext();
        }
    }

    void read() {
        if (ended_) {
            return;
        }
        calling_ = false;
        incoming_.clear();
        ws_.async_read(reader_.emplace(incoming_),
                       [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                           self->onMessage(error);
                       });
    }

    void onMessage(boost::system::error_code error) {
        if (error) {
            end();
            return;
        }
        incoming_.resize(reader_->size());
        reader_.reset();
        heard_ = true;
        calling_ = true;
        bool binary = ws_.got_binary();
        MessageForm form{binary && binary_ && wire::isBinaryMessage(incoming_), binary_};
        if (extension_ && !fixedBinary_ && !form.binaryMessage) {
            fixedBinary_ = fixFrameType(shared_from_this(), binary);
        }
        replyBinary_ = fixedBinary_.value_or(false);
        // The next message is read once this one has been handled: calls keep their order, and
        // a client that sends faster than calls run waits in its socket, not in memory.
        // Two buffers take turns: the next message is read into the one the message before
        // came in, when its call left it (a quick one does).
        std::string payload = std::move(incoming_);
        incoming_ = std::move(spare_);
        spare_ = std::string();
        calls::submit(shared_from_this(), payload, form);
        if (payload.capacity() <= kSpareBuffer) {
            spare_ = std::move(payload);
        }
    }

    // The connection is over, whichever side ended it. `reset`: the client stopped reading, and
    // the bytes the kernel still holds for it are dropped with the connection.
    void end(bool reset = false) {
        if (ended_) {
            return;
        }
        ended_ = true;
        {
            std::lock_guard<std::mutex> guard(lock_);
            gone_ = true;
            queue_.clear();
            setUnsent(0);
        }
        room_.notify_all();
        shedTimer_.cancel();
        idleTimer_.cancel();
        parked::forget(this);
        boost::system::error_code ignored;
        if (reset) {
            beast::get_lowest_layer(ws_).set_option(net::socket_base::linger(true, 0), ignored);
        }
        beast::get_lowest_layer(ws_).close(ignored);
        if (registered_) {
            handleDisconnect(shared_from_this(), resource_);
        }
    }

    std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>>
        reader_;
};

} // namespace

void serveWebSocket(tcp::socket socket, UpgradeRequest request) {
    std::make_shared<WsSession>(std::move(socket), std::move(request))->start();
}

} // namespace corserver
