#include "server/calls.h"

#include "errors.h"
#include "helpers/json_text.h"
#include "log.h"
#include "server/router.h"
#include "system.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

using json = nlohmann::json;

namespace corserver {
namespace {

// Deeper JSON is refused like unparsable JSON: copying and serialising a value recurses once per
// level, and a message of a few megabytes of "[" would overflow the thread's stack.
constexpr int kMaxNestingDepth = 1000;

bool nestingExceeds(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

struct Job {
    std::shared_ptr<Caller> caller;
    std::string payload;
};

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
        auto reply = handleMessage(job.payload, [caller = job.caller](std::string late) {
            if (!caller->lateReply(std::move(late))) {
                debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_SR_UNBSEND, ""));
            }
        });
        bool answered = reply.has_value();
        if (!job.caller->finishCall(std::move(reply)) && answered) {
            debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_SR_UNBSEND, ""));
        }
    }
}

// {"data":...,"id":...,"method":...}: the keys in order, written without building an object.
std::string replyText(router::NativeMessage reply) {
    std::string answer = "{\"data\":";
    helpers::appendJson(answer, reply.data);
    answer += ",\"id\":";
    helpers::appendJson(answer, json(std::move(reply.id)));
    answer += ",\"method\":";
    helpers::appendJson(answer, json(std::move(reply.method)));
    answer += '}';
    // The text grew by doubling; what waits for slow clients is counted by its size.
    if (answer.capacity() > answer.size() + answer.size() / 8) {
        answer.shrink_to_fit();
    }
    return answer;
}

} // namespace

std::optional<std::string> handleMessage(std::string& payload, LateReply later) {
    // Every level takes at least one character, so short messages cannot nest too deep.
    json request = payload.size() > kMaxNestingDepth && nestingExceeds(payload, kMaxNestingDepth)
                       ? json(json::value_t::discarded)
                       : json::parse(payload, nullptr, false);
    payload = std::string();
    // The request's strings are moved out of the parsed message, not copied.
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

    // The reply is usually given on this thread before executeNativeMethod returns; a main-thread
    // method's is given on the main thread while this one waits, and a dialog's comes later.
    struct Handoff {
        std::mutex lock;
        bool returned = false;
        std::thread::id caller = std::this_thread::get_id();
        std::optional<std::string> early;
        LateReply later;
    };
    auto handoff = std::make_shared<Handoff>();
    handoff->later = std::move(later);
    router::executeNativeMethod(call, [handoff](router::NativeMessage reply) {
        std::string text = replyText(std::move(reply));
        std::unique_lock<std::mutex> guard(handoff->lock);
        // Given on another thread, the reply leaves from there at once, rather than after this
        // thread has woken to take it.
        bool elsewhere = handoff->later && std::this_thread::get_id() != handoff->caller;
        if (!handoff->returned && !elsewhere) {
            handoff->early = std::move(text);
            return;
        }
        guard.unlock();
        if (handoff->later) {
            handoff->later(std::move(text));
        }
    });
    std::lock_guard<std::mutex> guard(handoff->lock);
    handoff->returned = true;
    return std::move(handoff->early);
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

void submit(std::shared_ptr<Caller> caller, std::string payload) {
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->jobs.push_back({std::move(caller), std::move(payload)});
    }
    queue->ready.notify_one();
}

} // namespace calls
} // namespace corserver
