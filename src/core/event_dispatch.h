#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Push messages to pages and extensions: {"data": ..., "event": name}, one WebSocket message
// each. Every function here may be called from any thread.
namespace events {

// Where events go: the application server installs itself at start; tests install a recorder.
class Sink {
public:
    virtual ~Sink() = default;
    // Every page, then every extension; the message is the sink's to keep or take apart.
    virtual void toAll(nlohmann::json message) {
        toApps(message);
        toExtensions(message);
    }
    virtual void toApps(const nlohmann::json& message) = 0;
    virtual void toExtensions(const nlohmann::json& message) = 0;
    // False when no extension with that id is connected.
    virtual bool toExtension(const std::string& extensionId, const nlohmann::json& message) = 0;
    // The pages connected with the connect token of the window `windowId` ("" for the process's
    // token); false when none is connected.
    virtual bool toWindow(const std::string& windowId, const nlohmann::json& message) {
        (void)windowId;
        (void)message;
        return false;
    }
    // The ids of the connected extensions, ascending.
    virtual std::vector<std::string> connectedExtensions() { return {}; }
    // Returns once no client has much more waiting to be sent to it than it can take in soon.
    virtual void waitForRoom() {}
    // Returns once every client has been sent all that waits for it, or once `patience` passes
    // without a byte sent.
    virtual void flush(std::chrono::milliseconds) {}
};

// Start-up (or a test, while nothing sends). Returns the previous sink; null drops every event.
Sink* setSink(Sink* sink);

nlohmann::json __makeEventPayload(const std::string& event, nlohmann::json data);

// Every application client, then every extension client.
void dispatch(const std::string& event, nlohmann::json data);
void dispatchToAllApps(const std::string& event, const nlohmann::json& data);
void dispatchToAllExtensions(const std::string& event, const nlohmann::json& data);
// False when no extension with that id is connected.
bool dispatchToExtension(const std::string& extensionId, const std::string& event,
                         const nlohmann::json& data);
// The pages of one window only (see Sink::toWindow); false when none is connected.
bool dispatchToWindow(const std::string& windowId, const std::string& event,
                      const nlohmann::json& data);
// For a sender that could outrun the clients (a file read in blocks): waits while some client
// has a few megabytes waiting for it, at most until it has read nothing for a while.
void waitForRoom();
// Before the process ends or becomes another program: what waits for the clients (the answer
// to the call that ends it) is sent first, unless they stop taking it for `patience`.
void flush(std::chrono::milliseconds patience);
// The ids of the connected extension clients, ascending; none without a server.
std::vector<std::string> getConnectedExtensions();

} // namespace events
