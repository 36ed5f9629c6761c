#pragma once

#include "server/wire.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

// The registries of connected WebSocket clients (pages and extensions) and the frame type each
// extension chose. The connection side changes them on the I/O thread; senders on any thread
// walk them.
namespace corserver {

// A WebSocket connection as the registries and the senders see it.
class Peer {
public:
    virtual ~Peer() = default;
    // Any thread. Queues one message behind those queued before it. False when the connection
    // is closing, or has just been closed because its client stopped reading.
    virtual bool send(Outgoing message) = 0;
    // Whether the client asked for binary messages when it connected.
    virtual bool takesBinary() const = 0;
    // Any thread but the I/O thread. Returns once at most `bytes` wait to be sent, the
    // connection has ended, or nothing has been sent for `patience`.
    virtual void waitForRoom(std::size_t bytes, std::chrono::milliseconds patience) = 0;
    // The window whose connect token admitted the client: "" for the process's token.
    virtual std::string windowId() const { return ""; }
};

// I/O thread. An admitted client: registered first, then the connect events go out, so that it
// hears about itself. `resource` is its handshake's path and query.
void handleConnect(const std::shared_ptr<Peer>& peer, const std::string& resource);
// I/O thread. The connection has ended: unregistered, then the disconnect events (and in browser
// and chrome modes the idle check).
void handleDisconnect(const std::shared_ptr<Peer>& peer, const std::string& resource);
// I/O thread. An extension's first message fixes the frame type of everything it receives;
// returns the type in force (true: binary).
bool fixFrameType(const std::shared_ptr<Peer>& peer, bool binary);

// Start-up and tests: events go to the registries' clients (true), or nowhere.
void installEventSink(bool installed);

// Tests only: forgets every entry.
void __clearRegistries();

} // namespace corserver
