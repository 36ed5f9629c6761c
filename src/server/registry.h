#pragma once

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
    virtual bool send(std::shared_ptr<const std::string> payload, bool binary) = 0;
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
