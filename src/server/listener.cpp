// The listener: binding the port, the accept loop, the I/O thread, and stopping.
#include "server/listener.h"

#include "core/config/settings.h"
#include "core/log.h"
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

using json = nlohmann::json;

namespace corserver {
namespace {

// When the process runs out of descriptors, accepting pauses this long, doubling up to the
// maximum while the shortage lasts, instead of retrying at once and spinning.
constexpr std::chrono::milliseconds kFirstAcceptPause(50);
constexpr std::chrono::milliseconds kLongestAcceptPause(1000);

struct Server {
    net::io_context io{1};
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
    tcp::acceptor acceptor{io};
    net::steady_timer pause{io};
    std::chrono::milliseconds nextPause = kFirstAcceptPause;
    bool starved = false;
    std::thread thread;
};

// Created by init and never freed (tests replace it through __reset only).
Server* server = nullptr;
std::atomic<bool> initialized{false};
std::atomic<bool> listening{false};
std::atomic<bool> loopRunning{false};
std::atomic<std::thread::id> ioThread{};
std::atomic<bool> configHeadersOn{false};
std::atomic<int> port{0};
std::mutex limitsLock;
Limits currentLimits;

bool isOutOfDescriptors(const boost::system::error_code& error) {
    return error == net::error::no_descriptors || error.value() == ENFILE ||
           error == net::error::no_buffer_space || error == net::error::no_memory;
}

void accept(Server& state) {
    state.acceptor.async_accept([&state](boost::system::error_code error, tcp::socket socket) {
        if (!error) {
            if (state.starved) {
                state.starved = false;
                debug::log(debug::INFO, "The server accepts connections again.");
            }
            state.nextPause = kFirstAcceptPause;
            serveHttp(std::move(socket));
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

void startAsync() {
    calls::start();
    loopRunning = true;
    server->thread = std::thread([state = server] {
        sys::nameThread("corvane-io");
        state->io.run();
    });
    ioThread = server->thread.get_id();
}

void stop() {
    if (!listening.exchange(false)) {
        throw Error("The server is not listening");
    }
    Server* state = server;
    auto stopNow = [state] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
        state->pause.cancel();
    };
    // The acceptor belongs to the I/O thread; others hand the work over instead of waiting.
    if (!loopRunning || std::this_thread::get_id() == ioThread.load()) {
        stopNow();
    } else {
        net::post(state->io, stopNow);
    }
}

bool isInitialized() {
    return initialized;
}

std::string getDocumentRoot() {
    std::string root = settings::getOptionOr<std::string>("documentRoot", "");
    return helpers::normalizePath(root);
}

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

void __reset() {
    if (server && loopRunning) {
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
