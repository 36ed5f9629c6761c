#include "core/process/programs.h"

#include "core/event_dispatch.h"
#include "core/process/process.h"
#include "core/text/json_text.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>

using json = nlohmann::json;

namespace os {
namespace {

using Handle = std::shared_ptr<process::Process>;

// The running spawned processes by virtual id. Never destroyed: children's threads may still
// remove themselves while the process exits.
struct Table {
    std::mutex lock;
    std::map<int, Handle> processes;
    int nextVirtualPid = 0;
};

Table& table() {
    static Table* instance = new Table();
    return *instance;
}

// The next virtual id, wrapping to 0 after the largest int; ids of children that still run are
// skipped, so that a wrapped counter never replaces a live entry. Called with the lock held.
int takeVirtualPid(Table& all) {
    for (;;) {
        int id = all.nextVirtualPid;
        all.nextVirtualPid = id == INT_MAX ? 0 : id + 1;
        if (all.processes.count(id) == 0) {
            return id;
        }
    }
}

// The child's environment, or why it cannot be built.
std::string environmentOf(const std::map<std::string, std::string>& envs,
                          std::optional<std::vector<std::string>>& environment) {
    if (envs.empty()) {
        return "";
    }
    environment.emplace();
    for (const auto& [name, value] : envs) {
        if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos) {
            return "invalid environment variable name \"" + name.substr(0, name.find('\0')) + "\"";
        }
        environment->push_back(name + "=" + value);
    }
    return "";
}

// Bytes of a lead byte's character; 0 for a byte that cannot start one.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 0;
}

// Holds a child's events back until it is opened (SpawnedProcess::eventsAfter).
class EventGate {
public:
    // The child's thread, before each event.
    void wait() {
        if (open_.load(std::memory_order_acquire)) {
            return;
        }
        std::unique_lock<std::mutex> guard(lock_);
        opened_.wait(guard, [&] { return open_.load(std::memory_order_relaxed); });
    }
    void open() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            open_.store(true, std::memory_order_release);
        }
        opened_.notify_all();
    }

private:
    std::atomic<bool> open_{false};
    std::mutex lock_;
    std::condition_variable opened_;
};

// Output kept as bytes: raw in a binary message to a client that takes them, a string in JSON
// text, so that neither escapes it into JSON nor parses it out.
json textBytes(std::vector<uint8_t> bytes) {
    return json::binary(std::move(bytes), helpers::kTextBytes);
}

// The bytes at the end of `text` that begin a character it does not finish: at most three.
std::size_t incompleteTail(std::string_view text) {
    std::size_t back = 0;
    while (back < 3 && back < text.size()) {
        auto byte = static_cast<unsigned char>(text[text.size() - 1 - back]);
        if ((byte & 0xC0) != 0x80) {
            std::size_t length = sequenceLength(byte);
            return length > back + 1 ? back + 1 : 0;
        }
        ++back;
    }
    return 0;
}

// What `pending` held back from the chunk before, then `bytes`, less the start of a character
// that they do not finish, which `pending` keeps for the next chunk.
std::vector<uint8_t> wholeCharacters(std::string& pending, const char* bytes, std::size_t size) {
    std::vector<uint8_t> text;
    text.reserve(pending.size() + size);
    text.insert(text.end(), pending.begin(), pending.end());
    text.insert(text.end(), bytes, bytes + size);
    std::size_t tail =
        incompleteTail(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    pending.assign(text.end() - static_cast<std::ptrdiff_t>(tail), text.end());
    text.resize(text.size() - tail);
    return text;
}

process::Output eventsFor(int id, const char* action, const ChildProcessOptions& options,
                          std::shared_ptr<std::string> pending, std::shared_ptr<EventGate> gate,
                          std::function<void(const char*, std::size_t)> handler) {
    bool emit = options.emitEvents;
    return [id, action, emit, pending, gate, handler](const char* bytes, std::size_t size) {
        // What was read goes out in events of at most kEventReadSize.
        for (std::size_t at = 0; emit && at < size; at += kEventReadSize) {
            std::vector<uint8_t> text =
                wholeCharacters(*pending, bytes + at, std::min(kEventReadSize, size - at));
            if (!text.empty()) {
                gate->wait();
                // A client that takes the events slower than the child writes paces the child
                // (its pipe fills and it waits), rather than making the runtime hold the output
                // until the client is disconnected for what waits for it.
                events::waitForRoom();
                __dispatchSpawnedProcessEvt(id, action, textBytes(std::move(text)));
            }
        }
        if (handler) {
            handler(bytes, size);
        }
    };
}

} // namespace

std::string __takeWholeCharacters(std::string& pending, const char* bytes, std::size_t size) {
    std::vector<uint8_t> text = wholeCharacters(pending, bytes, size);
    return std::string(text.begin(), text.end());
}

void __dispatchSpawnedProcessEvt(int id, const std::string& action, json data) {
    json event(json::value_t::object);
    event["id"] = id;
    event["action"] = action;
    event["data"] = std::move(data);
    events::dispatch("spawnedProcess", std::move(event));
}

CommandResult execCommand(const std::string& command, const ChildProcessOptions& options) {
    CommandResult result;
    process::Options run;
    result.error = environmentOf(options.envs, run.environment);
    if (!result.error.empty()) {
        return result;
    }
    run.cwd = options.cwd;
    run.readBufferSize = kOutputChunkSize;
    run.stdIn = !options.stdIn.empty();
    // A background command is meant to outlive the runtime; one that is waited for is not.
    run.endsWithRuntime = !options.background;
    if (!options.background) {
        run.stdOut = [&](const char* bytes, std::size_t size) {
            result.stdOut.append(bytes, size);
        };
        run.stdErr = [&](const char* bytes, std::size_t size) {
            result.stdErr.append(bytes, size);
        };
    }
    process::Process child(process::shell(command), std::move(run));
    if (child.id() < 0) {
        result.error = child.error();
        return result;
    }
    result.pid = child.id();
    if (!options.stdIn.empty()) {
        child.write(options.stdIn);
        child.closeStdin();
    }
    if (!options.background) {
        result.exitCode = child.wait();
    }
    return result;
}

SpawnedProcess spawnProcess(const std::string& command, const ChildProcessOptions& options) {
    SpawnedProcess spawned;
    process::Options run;
    spawned.error = environmentOf(options.envs, run.environment);
    if (!spawned.error.empty()) {
        return spawned;
    }
    Table& all = table();
    std::lock_guard<std::mutex> guard(all.lock);
    int id = takeVirtualPid(all);
    run.cwd = options.cwd;
    // Events carry a little under the largest chunk: an event's text of 128 KiB or more costs
    // a JavaScript client several times as much per byte (its engine allocates such strings
    // apart), and this leaves room for the event's other members, some escapes, and the end of
    // a character held back from the chunk before. A read takes several events' worth.
    run.readBufferSize = kOutputReadSize;
    run.stdIn = true;
    auto pendingOut = std::make_shared<std::string>();
    auto pendingErr = std::make_shared<std::string>();
    auto gate = std::make_shared<EventGate>();
    run.stdOut = eventsFor(id, "stdOut", options, pendingOut, gate, options.stdOutHandler);
    run.stdErr = eventsFor(id, "stdErr", options, pendingErr, gate, options.stdErrHandler);
    run.onExit = [id, emit = options.emitEvents, pendingOut, pendingErr, gate](int status) {
        if (emit) {
            gate->wait();
            for (auto [action, pending] :
                 {std::pair{"stdOut", pendingOut.get()}, std::pair{"stdErr", pendingErr.get()}}) {
                if (!pending->empty()) {
                    __dispatchSpawnedProcessEvt(
                        id, action,
                        textBytes(std::vector<uint8_t>(pending->begin(), pending->end())));
                }
            }
            __dispatchSpawnedProcessEvt(id, "exit", status);
        }
        Table& all = table();
        Handle last;
        std::lock_guard<std::mutex> guard(all.lock);
        auto entry = all.processes.find(id);
        if (entry != all.processes.end()) {
            // Destroyed after the lock is released: the handle's end waits for nothing.
            last = std::move(entry->second);
            all.processes.erase(entry);
        }
    };
    auto child = std::make_shared<process::Process>(process::shell(command), std::move(run));
    if (child->id() < 0) {
        // The id goes to the next child that starts.
        all.nextVirtualPid = id;
        spawned.error = child->error();
        return spawned;
    }
    all.processes[id] = child;
    spawned.id = id;
    spawned.pid = child->id();
    spawned.eventsAfter = std::shared_ptr<void>(gate.get(), [gate](void*) { gate->open(); });
    return spawned;
}

bool updateSpawnedProcess(SpawnedProcessEvent event, std::string* refused) {
    Table& all = table();
    std::lock_guard<std::mutex> guard(all.lock);
    auto entry = all.processes.find(event.id);
    if (entry == all.processes.end()) {
        return false;
    }
    process::Process& child = *entry->second;
    if (event.event == "exit") {
        // A child that has ended but is not yet removed gets nothing.
        child.kill();
        return true;
    }
    if (event.event == "stdIn") {
        // The table's lock keeps other writers out between the check and the write; the child
        // only takes from the queue meanwhile.
        std::size_t queued = child.queuedInput();
        if (queued + event.data.size() > kQueuedInputLimit) {
            if (refused) {
                *refused = "its unread input would grow to " +
                           std::to_string(queued + event.data.size()) +
                           " bytes, over the limit of " + std::to_string(kQueuedInputLimit) +
                           ": nothing of this data was queued (send it again once the child has "
                           "read, or in smaller parts)";
            }
            return false;
        }
        // Queued, never blocking the caller; refused input (closed, or a child that stopped
        // reading) is not an error of the request.
        child.write(std::move(event.data));
        return true;
    }
    if (event.event == "stdInEnd") {
        child.closeStdin();
        return true;
    }
    return false;
}

std::vector<std::pair<int, int>> getSpawnedProcesses() {
    Table& all = table();
    std::lock_guard<std::mutex> guard(all.lock);
    std::vector<std::pair<int, int>> list;
    for (const auto& [id, child] : all.processes) {
        list.emplace_back(id, child->id());
    }
    return list;
}

void __setNextVirtualPid(int id) {
    Table& all = table();
    std::lock_guard<std::mutex> guard(all.lock);
    all.nextVirtualPid = id;
}

void __resetSpawnedProcesses() {
    std::map<int, Handle> running;
    {
        Table& all = table();
        std::lock_guard<std::mutex> guard(all.lock);
        running.swap(all.processes);
        all.nextVirtualPid = 0;
    }
    for (auto& [id, child] : running) {
        child->kill(true);
    }
}

} // namespace os
