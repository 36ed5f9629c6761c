// The listener: binding the port, the accept loop, the I/O thread, and stopping.
#include "server/listener.h"

#include "core/config/settings.h"
#include "core/log.h"
#include "core/system/socket_owner.h"
#include "core/system/system.h"
#include "core/text/text.h"
#include "server/calls.h"
#include "server/registry.h"
#include "server/session.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;

namespace corserver {
namespace {

// When the process runs out of descriptors, accepting pauses this long, doubling up to the
// maximum while the shortage lasts, instead of retrying at once and spinning.
constexpr std::chrono::milliseconds kFirstAcceptPause(50);
constexpr std::chrono::milliseconds kLongestAcceptPause(1000);

// Refused connections are logged one line each, at most this many a second; the next line after
// a second that had more says how many went unlogged.
constexpr int kRefusalsLoggedPerSecond = 20;

struct Server {
    net::io_context io{1};
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
    tcp::acceptor acceptor{io};
    net::steady_timer pause{io};
    std::chrono::milliseconds nextPause = kFirstAcceptPause;
    bool starved = false;
    std::thread thread;
    // Outside cloud mode: only this user's own connections are served.
    bool sameUserOnly = false;
    std::chrono::steady_clock::time_point refusalSecond;
    int refusalsThisSecond = 0;
    int refusalsUnlogged = 0;
};

// Created by init and never freed (tests replace it through __reset only).
Server* server = nullptr;
std::atomic<bool> initialized{false};
// Cleared by an exchange in stop(), so that only one caller gets to close the acceptor.
std::atomic<bool> listening{false};
std::atomic<bool> loopRunning{false};
// The default id matches no running thread.
std::atomic<std::thread::id> ioThread{};
std::atomic<bool> configHeadersOn{false};
std::atomic<int> port{0};
// Limits is copied as a whole, so a lock keeps a reader from seeing half of an update.
std::mutex limitsLock;
Limits currentLimits;

// ENFILE, the system-wide limit on open files, is compared by number because Asio's no_descriptors
// covers only the per-process limit.
bool isOutOfDescriptors(const boost::system::error_code& error) {
    return error == net::error::no_descriptors || error.value() == ENFILE ||
           error == net::error::no_buffer_space || error == net::error::no_memory;
}

void logRefusal(Server& state, const tcp::socket& socket, const sys::SocketOwner& owner) {
    auto now = std::chrono::steady_clock::now();
    if (now - state.refusalSecond >= std::chrono::seconds(1)) {
        state.refusalSecond = now;
        state.refusalsThisSecond = 0;
    }
    if (++state.refusalsThisSecond > kRefusalsLoggedPerSecond) {
        ++state.refusalsUnlogged;
        return;
    }
    boost::system::error_code error;
    auto from = socket.remote_endpoint(error);
    std::string line = "A connection from " +
                       (error ? std::string("an unknown address")
                              : from.address().to_string() + ":" + std::to_string(from.port())) +
                       " was refused before anything was read from it: ";
    uid_t self = ::geteuid();
    if (owner.known) {
        line += "it belongs to the user " + sys::userName(owner.uid) + " (uid " +
                std::to_string(owner.uid) + "), and only this application's user, " +
                sys::userName(self) + " (uid " + std::to_string(self) + "), may connect";
    } else {
        line += "the kernel did not tell which user holds its other end (" + owner.why +
                "), and only this application's user may connect";
    }
    if (state.refusalsUnlogged > 0) {
        line += " (" + std::to_string(state.refusalsUnlogged) +
                " more refused connections were not logged)";
        state.refusalsUnlogged = 0;
    }
    debug::log(debug::WARNING, line + ".");
}

// Outside cloud mode the server is this user's alone: every user of the machine can see the
// port (/proc/net/tcp lists every listener), and a connection of another user must not reach
// the application, with or without a token. The kernel says who holds the other end.
bool admit(Server& state, tcp::socket& socket) {
    if (!state.sameUserOnly) {
        return true;
    }
    sys::SocketOwner owner = sys::peerOwner(socket.native_handle());
    if (owner.known && owner.uid == ::geteuid()) {
        return true;
    }
    // A client that closed its end before it was accepted (a browser's unused preconnection, a
    // port probe) is no stranger to report.
    if (!owner.gone) {
        logRefusal(state, socket, owner);
    }
    boost::system::error_code ignored;
    // Reset rather than closed in order, so the other end learns at once that it was refused.
    socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
    return false;
}

void accept(Server& state) {
    state.acceptor.async_accept([&state](boost::system::error_code error, tcp::socket socket) {
        if (!error) {
            if (state.starved) {
                state.starved = false;
                debug::log(debug::INFO, "The server accepts connections again.");
            }
            state.nextPause = kFirstAcceptPause;
            if (admit(state, socket)) {
                serveHttp(std::move(socket));
            }
            accept(state);
            return;
        }
        if (error == net::error::operation_aborted || !state.acceptor.is_open()) {
            return; // stopped
        }
        if (!isOutOfDescriptors(error)) {
            accept(state); // one connection failed (reset before it was taken, ...)
            return;
        }
        // The waiting connections stay in the backlog until descriptors are free again.
        if (!state.starved) {
            state.starved = true;
            debug::log(debug::ERROR, "The server cannot accept connections: " + error.message() +
                                         ". New connections wait until others close.");
        }
        state.pause.expires_after(state.nextPause);
        state.nextPause = std::min(state.nextPause * 2, kLongestAcceptPause);
        state.pause.async_wait([&state](boost::system::error_code waited) {
            if (!waited) {
                accept(state);
            }
        });
    });
}

// A "url" starting with "/" is appended to the local address, so "/app" opens that path on the
// bound port. Any other string is returned unchanged, even an empty one, and a value that is not a
// string gives the bare local address.
std::string navigationUrl(int bound) {
    std::string base = "http://127.0.0.1:" + std::to_string(bound);
    json url = settings::getOptionForCurrentMode("url");
    if (!url.is_string()) {
        return base;
    }
    const auto& text = url.get_ref<const std::string&>();
    return !text.empty() && text.front() == '/' ? base + text : text;
}

void warnAboutConfigHeaders() {
    json headers = settings::getOptionForCurrentMode("serverHeaders");
    if (!headers.is_object()) {
        return;
    }
    for (const auto& [name, value] : headers.items()) {
        if (!value.is_string()) {
            debug::log(debug::WARNING,
                       "serverHeaders." + name + " is not a string; the header is not sent.");
        } else if (name.find_first_of("\r\n") != std::string::npos ||
                   value.get_ref<const std::string&>().find_first_of("\r\n") != std::string::npos) {
            debug::log(debug::WARNING,
                       "serverHeaders." + name + " holds a line break; the header is not sent.");
        }
    }
}

} // namespace

std::string init() {
    int configured = settings::getOptionOr<int>("port", 0);
    if (configured < 0 || configured > 65535) {
        throw Error("The port " + std::to_string(configured) + " does not exist");
    }
    auto state = std::make_unique<Server>();
    const char* address = settings::getMode() == settings::cloud ? "0.0.0.0" : "127.0.0.1";
    tcp::endpoint endpoint(net::ip::make_address(address), static_cast<uint16_t>(configured));
    boost::system::error_code error;
    state->acceptor.open(endpoint.protocol(), error);
    if (!error) {
        state->acceptor.set_option(net::socket_base::reuse_address(true), error);
    }
    if (!error) {
        state->acceptor.bind(endpoint, error);
    }
    if (!error) {
        state->acceptor.listen(net::socket_base::max_listen_connections, error);
    }
    int bound = error ? 0 : state->acceptor.local_endpoint(error).port();
    if (error) {
        throw Error("Cannot listen on port " + std::to_string(configured) + ": " + error.message());
    }
    state->sameUserOnly = settings::getMode() != settings::cloud;
    if (state->sameUserOnly) {
        // The same lookup that tells the owner of each connection's other end, on the listener:
        // where the kernel cannot tell, every connection would be refused.
        sys::SocketOwner self = sys::listenerOwner(state->acceptor.native_handle());
        if (!self.known || self.uid != ::geteuid()) {
            throw CannotTellPeers(
                "The application server cannot tell which user is at the other end of a "
                "connection (" +
                (self.known ? "the kernel names another user as the owner of its own listener"
                            : self.why) +
                "). Outside cloud mode it serves only this user's connections, so that other "
                "users of this machine cannot reach the application, and it learns who connects "
                "from the kernel's socket diagnostics (sock_diag, with tcp_diag): run it on a "
                "kernel that has them (modprobe tcp_diag)");
        }
    }
    accept(*state);

    if (bound != configured) {
        settings::setPort(bound);
    }
    server = state.release();
    installEventSink(true);
    port = bound;
    listening = true;
    initialized = true;
    if (!settings::getOptionForCurrentMode("serverHeaders").is_null()) {
        configHeadersOn = true;
        warnAboutConfigHeaders();
    }
    return navigationUrl(bound);
}

// Needs a successful init(), since it uses `server` unchecked. The calls are started before the
// I/O thread, which may read a request at once.
void startAsync() {
    calls::start();
    // Set before the thread exists: a stop() in between posts its work, which then waits in the
    // queue until the loop runs.
    loopRunning = true;
    server->thread = std::thread([state = server] {
        sys::nameThread("corvane-io");
        state->io.run();
    });
    // Until this is stored, a stop() on the I/O thread does not recognise itself and posts the
    // work, which closes the acceptor just as well.
    ioThread = server->thread.get_id();
}

void stop() {
    // Throws on a second call and before init(); of two threads calling at once, one goes on and
    // the other throws.
    if (!listening.exchange(false)) {
        throw Error("The server is not listening");
    }
    Server* state = server;
    // Ends accepting only. The loop keeps running, held by the work guard, and so do the
    // connections already taken.
    auto stopNow = [state] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
        state->pause.cancel();
    };
    // The acceptor belongs to the I/O thread; others hand the work over instead of waiting.
    if (!loopRunning || std::this_thread::get_id() == ioThread.load()) {
        // Without a running loop a posted function would just sit in the queue, so the work is
        // done directly.
        stopNow();
    } else {
        // Returns before the acceptor is closed, so the port may stay open for a moment after
        // stop().
        net::post(state->io, stopNow);
    }
}

// Stays true after stop(); only __reset() clears it.
bool isInitialized() {
    return initialized;
}

std::string getDocumentRoot() {
    std::string root = settings::getOptionOr<std::string>("documentRoot", "");
    return helpers::normalizePath(root);
}

// 0 until init() has bound a port, and the actual port when 0 was configured.
int boundPort() {
    return port;
}

bool isApplyingConfigHeaders() {
    return configHeadersOn;
}

Limits limits() {
    std::lock_guard<std::mutex> guard(limitsLock);
    return currentLimits;
}

void __setLimits(const Limits& value) {
    std::lock_guard<std::mutex> guard(limitsLock);
    currentLimits = value;
}

// Must not run on the I/O thread, which cannot join itself. The thread is joined only if
// startAsync() ran, as joining one that was never started throws.
void __reset() {
    if (server && loopRunning) {
        // Makes run() return without working off the queue, so the join does not wait for open
        // connections.
        server->io.stop();
        server->thread.join();
    }
    // After the I/O thread, so that nothing submits a call any more; a reply the call thread
    // still sends is queued on the stopped loop and dropped with it.
    calls::stop();
    // Destroying the loop closes the sockets of every connection it still held.
    delete server;
    server = nullptr;
    __clearRegistries();
    installEventSink(false);
    initialized = false;
    listening = false;
    loopRunning = false;
    ioThread = std::thread::id();
    configHeadersOn = false;
    port = 0;
    __setLimits(Limits{});
}

} // namespace corserver
