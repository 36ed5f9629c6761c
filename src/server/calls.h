#pragma once

#include "server/wire.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Native calls: one thread, the call thread, runs them one at a time in the order their messages
// arrived, across all connections, while the I/O thread goes on serving HTTP and handshakes. A
// quick method (kit::Thread::quick) in a small text message runs on the I/O thread instead, as
// soon as its message is read. A connection sends its next message only once the previous one is
// handled, so the calls of one connection answer in order either way.
namespace corserver {

// The connection a call came from.
class Caller {
public:
    virtual ~Caller() = default;
    // Call thread, or the I/O thread for a quick call, once per submitted message. Queues `reply`
    // (nothing for a message that gets none) and lets the connection read its next message.
    // False when the reply could not be queued because the connection is gone.
    virtual bool finishCall(std::optional<Outgoing> reply) = 0;
    // Call thread, instead of finishCall: the message was a malformed binary message, and the
    // connection is closed (close code 1007).
    virtual void refuseMessage() = 0;
    // Any thread. Queues the reply of a call that answered later (a dialog answers when its user
    // does); the connection has read on meanwhile. False when the connection is gone.
    virtual bool lateReply(Outgoing reply) = 0;
};

// How the reply of a call that answers later reaches its connection.
using LateReply = std::function<void(Outgoing reply)>;

// How a message came and how its reply may go.
struct MessageForm {
    // The message is a binary message (wire.h), not JSON text.
    bool binaryMessage = false;
    // The connection asked for binary messages: a reply that carries bytes, or that answers a
    // binary message, goes as one.
    bool takesBinary = false;
};

struct Handled {
    std::optional<Outgoing> reply;
    // A binary message that is malformed; nothing else was done.
    bool malformed = false;
    // What the handler held until its answer is queued (kit::holdUntilAnswered): let go of once
    // `reply` is.
    std::shared_ptr<void> untilSent;
};

// Any thread. The reply to one native call message, text with its members in key order, or a
// binary message. No reply, and one CE_SR_UNBPARS line in the log, for a payload that is not a
// call (not JSON, not an object, nested deeper than 1000 levels, no string id, method or
// accessToken). Consumes `payload`. A method that answers later returns nothing here and gives
// its reply to `later` (if set) when it has one, from whichever thread has it.
Handled handleMessage(std::string& payload, const MessageForm& form, LateReply later = {});
// The same for JSON text from a client that takes text only: the reply's text.
std::optional<std::string> handleMessage(std::string& payload);

namespace calls {

// Start-up: starts the call thread.
void start();
// Tests only: ends the call thread after the call it runs; calls still queued are dropped.
void stop();
// I/O thread. Queues a message, taking `payload`, or runs it at once when it is a small text
// message calling a quick method (or no call at all), leaving `payload` to the caller to read
// its next message into; either way the caller hears back through finishCall.
void submit(std::shared_ptr<Caller> caller, std::string& payload, MessageForm form = {});

} // namespace calls
} // namespace corserver
