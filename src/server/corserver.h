#pragma once

#include "core/files/files.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The application server: one loopback port (every interface in cloud mode) that speaks HTTP for
// the application's files and WebSocket for native calls and events.
namespace corserver {

// Browser and chrome modes: the browser's way in is this path of the server followed by the
// one-time launch code (authbasic::getLaunchCode). It answers with the session cookie and a page
// that goes on to the application's own.
inline constexpr std::string_view kLaunchPrefix = "/__corvane_launch/";

// The largest WebSocket message a client may send. A native call that carries a file of
// 100 MiB as Base64 (writeBinaryFile) is 139,810,136 bytes of data plus a small JSON envelope;
// 150 MiB holds that with room to spare while still refusing runaway frames (close code 1009).
constexpr std::size_t kMaxMessageSize = 150u * 1024u * 1024u;

// The server's limits and time-outs.
struct Limits {
    // A request's headers must have arrived this long after the connection opened (the first
    // request) or after their first byte (later requests on a kept-alive connection).
    std::chrono::milliseconds header{5000};
    // An HTTP connection waits this long for its next request.
    std::chrono::milliseconds keepAlive{15000};
    // An HTTP response that makes no progress for this long ends its connection: the client has
    // stopped reading. (A WebSocket client that stops reading is bounded by the bytes waiting
    // for it, below, and by the ping time-out.)
    std::chrono::milliseconds writeIdle{30000};
    // Requests answered on one HTTP connection; the last answer closes it.
    unsigned requestsPerConnection = 1000;
    // A WebSocket client with this many bytes waiting to be sent is disconnected rather than
    // sent more; one message of any size is always taken while none waits.
    std::size_t sendBacklog = kMaxMessageSize;
    // The bytes waiting for all WebSocket clients together. Beyond it, the client holding the
    // most is disconnected (with a close reason when it still takes bytes), so that many clients
    // each under their own bound cannot make the runtime hold any amount.
    std::size_t sendBacklogTotal = 256u * 1024u * 1024u;
    // A WebSocket connection that sends nothing for half this long is pinged, and one that
    // still sends nothing (not even the pong) for the other half is closed: a peer that vanished
    // without closing. While one of its calls runs, the connection waits for the runtime, and
    // its silence does not count.
    std::chrono::milliseconds webSocketIdle{300000};
};

// What init and stop throw: the server cannot listen, or is not listening.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// What init throws outside cloud mode when the kernel does not tell which user is at the other
// end of a connection: the server would have to refuse every connection.
struct CannotTellPeers : Error {
    using Error::Error;
};

// Start-up, before init: whether an extension id is one of the loaded extensions, which alone may
// connect as extensions (none: no extension may).
void setExtensionCheck(std::function<bool(const std::string& id)> isLoaded);

// Start-up, before the server starts: `cameIn` runs on the server's thread once, when the
// browser has come in with the launch code (browser and chrome modes).
void setLaunchHook(std::function<void()> cameIn);

// Start-up, before startAsync: `hook` runs on the server's thread each time a page connects,
// after appClientConnect is sent, with the number of pages connected.
void setAppConnectHook(std::function<void(std::size_t pages)> hook);

// Start-up, main thread, once: binds the listener and returns the navigation URL. Throws Error
// when it cannot listen (CannotTellPeers when it could not keep other users out); nothing is
// changed then. Outside cloud mode the server then serves only connections whose other end
// belongs to this process's user, and resets every other before reading from it.
std::string init();
// Start-up, main thread: starts the I/O thread, which runs the network event loop, and the call
// thread, which runs native calls one at a time.
void startAsync();
// Any thread: stops accepting new connections; open connections stay. Throws Error when the
// listener is not listening (never started, or stopped).
void stop();
// Any thread.
bool isInitialized();

// Any thread. Each message is serialised once and sent as one WebSocket message per client.
void broadcast(nlohmann::json message);
void broadcastToAllApps(const nlohmann::json& message);
void broadcastToAllExtensions(const nlohmann::json& message);
// False when no connection has the extension id `id`.
bool sendToExtension(const std::string& id, const nlohmann::json& message);
// The pages admitted with the connect token of the window `windowId` ("" for the process's);
// false when none is connected.
bool sendToWindow(const std::string& windowId, const nlohmann::json& message);
// Ascending.
std::vector<std::string> getConnectedExtensions();

// The option `documentRoot` without one trailing "/"; empty when it is not set. Every HTTP
// request path is prefixed with it.
std::string getDocumentRoot();

bool __isExtensionEndpoint(const std::string& resource);
bool __hasConnectToken(const std::string& resource);
std::string __getParamValueFromUrl(const std::string& resource, const std::string& name);
std::string __getExtensionIdFromUrl(const std::string& resource);
std::string __getConnectTokenFromUrl(const std::string& resource);
// The read window of a Range header value ("" when the header is absent): only "bytes=N-" and
// "bytes=N-M" with M >= N count; anything else, and numbers beyond 64 bits, give {-1, -1}.
fs::FileReaderOptions __getFileReaderOptionsFromHeaders(const std::string& range);
// Whether a Host header names this machine's loopback address: "127.0.0.1" or "localhost",
// alone or with `port`.
bool __isLoopbackHost(const std::string& host, int port);

// Tests only: the limits of connections opened from now on.
void __setLimits(const Limits& limits);
// Tests only, while no server runs: browser and chrome modes run `action` (instead of ending the
// process) `delay` after the last page has left.
void __setIdleExit(std::chrono::milliseconds delay, std::function<void()> action);
// Tests only: stops both threads, closes every connection and forgets all state (the limits
// too), so that the next init starts a fresh server in the same process.
void __reset();

} // namespace corserver
