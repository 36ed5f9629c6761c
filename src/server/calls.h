#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Native calls: one thread, the call thread, runs them one at a time in the order their messages
// arrived, across all connections, while the I/O thread goes on serving HTTP and handshakes.
namespace corserver {

// The connection a call came from.
class Caller {
public:
    virtual ~Caller() = default;
    // Call thread, once per submitted message. Queues `reply` (nothing for a message that gets
    // none) and lets the connection read its next message. False when the reply could not be
    // queued because the connection is gone.
    virtual bool finishCall(std::optional<std::string> reply) = 0;
    // Any thread. Queues the reply of a call that answered later (a dialog answers when its user
    // does); the connection has read on meanwhile. False when the connection is gone.
    virtual bool lateReply(std::string reply) = 0;
};

// How the reply of a call that answers later reaches its connection.
using LateReply = std::function<void(std::string reply)>;

// Any thread. The reply text to one native call payload, with its members in key order; nothing,
// and one CE_SR_UNBPARS line in the log, for a payload that is not a call (not JSON, not an
// object, nested deeper than 1000 levels, no string id, method or accessToken). Consumes
// `payload`. A method that answers later returns nothing here and gives its reply to `later`
// (if set) when it has one, from whichever thread has it.
std::optional<std::string> handleMessage(std::string& payload, LateReply later = {});

namespace calls {

// Start-up: starts the call thread.
void start();
// Tests only: ends the call thread after the call it runs; calls still queued are dropped.
void stop();
// I/O thread. Queues a message; the caller hears back through finishCall.
void submit(std::shared_ptr<Caller> caller, std::string payload);

} // namespace calls
} // namespace corserver
