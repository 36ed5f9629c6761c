#include "server/calls.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/system/system.h"
#include "core/text/json_text.h"
#include "kit/kit.h"
#include "server/router.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

using json = nlohmann::json;

namespace corserver {
namespace {

struct Job {
    std::shared_ptr<Caller> caller;
    std::string payload;
    MessageForm form;
    // The call already read from its message, whose payload is then empty.
    std::optional<router::NativeMessage> call;
};

// A text message up to this size is parsed on the I/O thread, to learn whether it calls a quick
// method: some microseconds at most, which HTTP may wait. A larger one is parsed on the call
// thread.
constexpr std::size_t kParsedOnArrival = 16 * 1024;

// Created by start and never freed (tests end its thread through stop), so that a connection
// that submits while the process exits never meets a destroyed queue.
struct Queue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Job> jobs;
    bool stopping = false;
    std::thread thread;
};

Queue* queue = nullptr;

Handled execute(router::NativeMessage call, const MessageForm& form, LateReply later);

void run(Queue& state) {
    sys::nameThread("corvane-calls");
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> guard(state.lock);
            state.ready.wait(guard, [&] { return state.stopping || !state.jobs.empty(); });
            if (state.stopping) {
                return;
            }
            job = std::move(state.jobs.front());
            state.jobs.pop_front();
        }
        LateReply later = [caller = job.caller](Outgoing late) {
            if (!caller->lateReply(std::move(late))) {
                debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_SR_UNBSEND, ""));
            }
        };
        auto handled = job.call ? execute(std::move(*job.call), job.form, std::move(later))
                                : handleMessage(job.payload, job.form, std::move(later));
        if (handled.malformed) {
            job.caller->refuseMessage();
            continue;
        }
        bool answered = handled.reply.has_value();
        if (!job.caller->finishCall(std::move(handled.reply)) && answered) {
            debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_SR_UNBSEND, ""));
        }
        // Only now is the answer queued, in front of whatever waited for it.
        handled.untilSent.reset();
    }
}

// {"data":...,"id":...,"method":...}: the keys in order, written without building an object.
Outgoing replyText(router::NativeMessage reply) {
    std::string answer;
    // Room for a small reply, so that it is written without growing.
    answer.reserve(256);
    answer += "{\"data\":";
    helpers::appendJson(answer, reply.data);
    answer += ",\"id\":";
    helpers::appendJsonString(answer, reply.id);
    answer += ",\"method\":";
    helpers::appendJsonString(answer, reply.method);
    answer += '}';
    // The text grew by doubling; what waits for slow clients is counted by its size (a small
    // reply keeps its room: copying it would cost more than the room).
    if (answer.size() > 4096 && answer.capacity() > answer.size() + answer.size() / 8) {
        answer.shrink_to_fit();
    }
    return Outgoing{std::make_shared<const std::string>(std::move(answer)), nullptr, false};
}

Outgoing reply(router::NativeMessage answer, const MessageForm& form) {
    if (form.takesBinary && (form.binaryMessage || wire::hasBytes(answer.data))) {
        return wire::binaryMessage({{"data", std::move(answer.data)},
                                    {"id", std::move(answer.id)},
                                    {"method", std::move(answer.method)}});
    }
    return replyText(std::move(answer));
}

// The call a parsed message makes, its strings moved out of it, not copied. Nothing, and one
// CE_SR_UNBPARS line in the log, when it is not a call.
std::optional<router::NativeMessage> callOf(json& request) {
    auto text = [&](const char* key) -> std::string* {
        auto member = request.find(key);
        return member != request.end() && member->is_string() ? &member->get_ref<std::string&>()
                                                              : nullptr;
    };
    std::string* id = request.is_object() ? text("id") : nullptr;
    std::string* method = request.is_object() ? text("method") : nullptr;
    std::string* token = request.is_object() ? text("accessToken") : nullptr;
    if (!id || !method || !token) {
        debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_SR_UNBPARS, ""));
        return std::nullopt;
    }
    router::NativeMessage call{std::move(*id), std::move(*method), std::move(*token), nullptr};
    auto data = request.find("data");
    if (data != request.end()) {
        call.data = std::move(*data);
    }
    return call;
}

// The call that a message of JSON text makes, read without building the message's object:
// its strings go straight where the call keeps them. Nothing, and one CE_SR_UNBPARS line in the
// log, when the text is not a call.
std::optional<router::NativeMessage> readCall(std::string_view text) {
    // One object the slots point into, so that the reader's callback holds a single reference
    // and is not allocated.
    struct Read {
        router::NativeMessage call;
        bool id = false;
        bool method = false;
        bool token = false;
    } got;
    bool read = helpers::parseJsonMembers(text, wire::kMaxNestingDepth,
                                          [&got](std::string_view key) -> helpers::MemberSlot {
                                              if (key == "id") {
                                                  return {&got.call.id, &got.id};
                                              }
                                              if (key == "method") {
                                                  return {&got.call.method, &got.method};
                                              }
                                              if (key == "accessToken") {
                                                  return {&got.call.accessToken, &got.token};
                                              }
                                              if (key == "data") {
                                                  return {nullptr, nullptr, &got.call.data};
                                              }
                                              return {};
                                          });
    if (!read || !got.id || !got.method || !got.token) {
        debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_SR_UNBPARS, ""));
        return std::nullopt;
    }
    return std::move(got.call);
}

// A call, run, and its reply.
Handled execute(router::NativeMessage call, const MessageForm& form, LateReply later) {

    // The reply is usually given on this thread before executeNativeMethod returns; a main-thread
    // method's is given on the main thread while this one waits, and a dialog's comes later.
    struct Handoff {
        std::mutex lock;
        bool returned = false;
        std::thread::id caller = std::this_thread::get_id();
        std::optional<Outgoing> early;
        LateReply later;
        MessageForm form;
    };
    auto handoff = std::make_shared<Handoff>();
    handoff->later = std::move(later);
    handoff->form = form;
    // What a handler on this thread holds until its answer is queued (kit::holdUntilAnswered).
    kit::AnswerHolds holds;
    router::executeNativeMethod(call, [handoff](router::NativeMessage answer) {
        Outgoing out = reply(std::move(answer), handoff->form);
        std::unique_lock<std::mutex> guard(handoff->lock);
        // Given on another thread, the reply leaves from there at once, rather than after this
        // thread has woken to take it.
        bool elsewhere = handoff->later && std::this_thread::get_id() != handoff->caller;
        if (!handoff->returned && !elsewhere) {
            handoff->early = std::move(out);
            return;
        }
        guard.unlock();
        if (handoff->later) {
            handoff->later(std::move(out));
        }
    });
    std::lock_guard<std::mutex> guard(handoff->lock);
    handoff->returned = true;
    return Handled{std::move(handoff->early), false, holds.take()};
}

} // namespace

Handled handleMessage(std::string& payload, const MessageForm& form, LateReply later) {
    std::optional<router::NativeMessage> call;
    if (form.binaryMessage) {
        std::string problem;
        auto message = wire::readBinaryMessage(payload, &problem);
        if (!message) {
            debug::log(debug::ERROR,
                       "A binary message was refused and its connection closed: " + problem + ".");
            return Handled{std::nullopt, true, nullptr};
        }
        call = callOf(*message);
    } else {
        call = readCall(payload);
    }
    payload = std::string();
    if (!call) {
        return {};
    }
    return execute(std::move(*call), form, std::move(later));
}

std::optional<std::string> handleMessage(std::string& payload) {
    auto handled = handleMessage(payload, MessageForm{});
    if (!handled.reply) {
        return std::nullopt;
    }
    return *handled.reply->text;
}

namespace calls {

void start() {
    queue = new Queue();
    queue->thread = std::thread(run, std::ref(*queue));
}

void stop() {
    if (!queue) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->stopping = true;
    }
    queue->ready.notify_all();
    queue->thread.join();
    delete queue;
    queue = nullptr;
}

void submit(std::shared_ptr<Caller> caller, std::string& payload, MessageForm form) {
    std::optional<router::NativeMessage> call;
    if (!form.binaryMessage && payload.size() <= kParsedOnArrival) {
        call = readCall(payload);
        const kit::Method* quick = call ? router::quickMethod(call->method) : nullptr;
        if (!call || quick) {
            // Run here and now: a quick method has a plain handler and never answers later.
            // The payload stays with the caller, whose buffer it is.
            std::optional<Outgoing> answer;
            if (call) {
                answer = reply(router::executeQuickMethod(std::move(*call), *quick), form);
            }
            bool answered = answer.has_value();
            if (!caller->finishCall(std::move(answer)) && answered) {
                debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_SR_UNBSEND, ""));
            }
            return;
        }
    }
    if (call) {
        payload = std::string();
    }
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->jobs.push_back({std::move(caller), std::move(payload), form, std::move(call)});
    }
    queue->ready.notify_one();
}

} // namespace calls
} // namespace corserver
