#include "api/extensions/extensions.h"

#include "core/config/settings.h"
#include "core/event_dispatch.h"
#include "core/files/files.h"
#include "core/log.h"
#include "core/process/exit.h"
#include "core/process/programs.h"
#include "core/text/commands.h"
#include "core/text/json_text.h"
#include "kit/authbasic.h"
#include "kit/kit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

using json = nlohmann::json;

namespace extensions {
namespace {
// The loaded ids are written on the main thread while the server thread may already read them.
std::mutex lock;
std::vector<std::string> loadedExtensions;
// Written at start-up only, read at exit.
std::vector<int> extensionProcessIds;
std::atomic<bool> initialized{false};
// How long app.exit waits for extensions it asked to stop.
constexpr std::chrono::milliseconds kStopGrace{1000};

void copyTo(std::FILE* stream, const char* bytes, std::size_t size) {
    std::fwrite(bytes, 1, size, stream);
    std::fflush(stream);
}

// The command line of one entry, or nothing (with the reason logged) when it cannot be started.
// An entry with an id but no command is loaded without a process: `command` is then empty.
struct Entry {
    std::string id;
    std::string command;
};

std::optional<Entry> readEntry(const json& entry, size_t index) {
    std::string where = "extensions[" + std::to_string(index) + "]";
    if (!entry.is_object()) {
        debug::log(debug::WARNING, where + " is not an object; it is skipped.");
        return std::nullopt;
    }
    auto id = entry.find("id");
    if (id == entry.end() || id->is_null()) {
        return std::nullopt;
    }
    if (!id->is_string()) {
        debug::log(debug::WARNING, where + ".id is not a string; the extension is skipped.");
        return std::nullopt;
    }
    Entry result{id->get<std::string>(), ""};
    for (const char* key : {"commandLinux", "command"}) {
        auto command = entry.find(key);
        if (command == entry.end() || command->is_null()) {
            continue;
        }
        if (!command->is_string()) {
            debug::log(debug::WARNING, where + "." + key + " is not a string; the extension " +
                                           result.id + " is skipped.");
            return std::nullopt;
        }
        result.command = command->get<std::string>();
        break;
    }
    return result;
}

// The shell runs a command as its own child, which would outlive a runtime that is killed: only
// the shell gets the kernel's signal when the runtime dies. A single program is therefore run
// in the shell's place ("exec"); a command with shell syntax keeps its meaning and its shell.
std::string inShellsPlace(const std::string& command) {
    std::vector<std::string> words = helpers::tokenizeCommand(command);
    if (words.empty() || words[0] == "exec" || words[0].find('=') != std::string::npos) {
        return command;
    }
    return "exec " + command;
}

void start(const Entry& entry) {
    std::string command = inShellsPlace(fs::applyPathConstants(entry.command));
    os::ChildProcessOptions options;
    options.background = false;
    options.emitEvents = false;
    options.stdOutHandler = [](const char* bytes, std::size_t size) {
        copyTo(stdout, bytes, size);
    };
    options.stdErrHandler = [](const char* bytes, std::size_t size) {
        copyTo(stderr, bytes, size);
    };
    os::SpawnedProcess spawned = os::spawnProcess(command, options);
    if (spawned.id < 0) {
        debug::log(debug::ERROR,
                   "The extension " + entry.id + " could not be started: " + spawned.error);
        return;
    }
    os::updateSpawnedProcess(
        {spawned.id, "stdIn", helpers::jsonToString(__buildExtensionProcessInput(entry.id))});
    os::updateSpawnedProcess({spawned.id, "stdInEnd", ""});
    extensionProcessIds.push_back(spawned.id);
    loadOne(entry.id);
}

} // namespace

void loadOne(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock);
    loadedExtensions.push_back(id);
}

std::vector<std::string> getLoaded() {
    std::lock_guard<std::mutex> guard(lock);
    return loadedExtensions;
}

bool isLoaded(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(loadedExtensions.begin(), loadedExtensions.end(), id) !=
           loadedExtensions.end();
}

bool isInitialized() {
    return initialized;
}

json __buildExtensionProcessInput(const std::string& id) {
    json port = settings::getOptionForCurrentMode("port");
    return {{"cvPort", port.is_number_integer() ? std::to_string(port.get<int64_t>()) : "0"},
            {"cvToken", authbasic::getTokenInternal()},
            {"cvConnectToken", authbasic::getConnectTokenInternal()},
            {"cvExtensionId", id}};
}

void init() {
    if (!settings::isOptionSet("enableServer")) {
        debug::log(
            debug::WARNING,
            "Extensions are enabled without the server (enableServer): they cannot connect.");
    }
    json list = settings::getOptionForCurrentMode("extensions");
    if (list.is_null()) {
        return;
    }
    if (!list.is_array()) {
        debug::log(debug::ERROR, "The option extensions is not an array; no extension starts.");
        return;
    }
    for (size_t index = 0; index < list.size(); ++index) {
        auto entry = readEntry(list[index], index);
        if (!entry) {
            continue;
        }
        if (entry->command.empty()) {
            loadOne(entry->id);
        } else {
            start(*entry);
        }
    }
    initialized = true;
    static bool stopsAtExit = false;
    if (!stopsAtExit) {
        app::onExit(exitProcesses);
        stopsAtExit = true;
    }
}

void exitProcesses() {
    if (!initialized) {
        return;
    }
    std::vector<int> asked;
    for (int id : extensionProcessIds) {
        // An extension that has already ended is not found; nothing to do for it.
        if (os::updateSpawnedProcess({id, "exit", ""})) {
            asked.push_back(id);
        }
    }
    // Asked to stop, an extension gets a moment to do so before the runtime's end terminates
    // whatever is left of its children.
    auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (!asked.empty() && std::chrono::steady_clock::now() < deadline) {
        auto running = os::getSpawnedProcesses();
        asked.erase(std::remove_if(asked.begin(), asked.end(),
                                   [&](int id) {
                                       return std::none_of(
                                           running.begin(), running.end(),
                                           [id](const auto& entry) { return entry.first == id; });
                                   }),
                    asked.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void __reset() {
    std::lock_guard<std::mutex> guard(lock);
    loadedExtensions.clear();
    extensionProcessIds.clear();
    initialized = false;
}

namespace controllers {

json dispatch(const kit::Call& call) {
    const auto& id = call.string("extensionId");
    if (!events::dispatchToExtension(id, call.string("event"), call.value("data"))) {
        return kit::failure(errors::CE_EX_EXTNOTC, id);
    }
    return kit::success();
}

json broadcast(const kit::Call& call) {
    events::dispatchToAllExtensions(call.string("event"), call.value("data"));
    return kit::success();
}

json getStats(const kit::Call&) {
    return kit::success({{"loaded", getLoaded()}, {"connected", events::getConnectedExtensions()}});
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    using namespace controllers;
    static const kit::MethodTable table{
        {"extensions.broadcast",
         broadcast,
         "Sends an event to every connected extension (not to pages).",
         {{"event", text(), required, "The event's name."},
          {"data", any(), optional, "The event's data; null when absent."}},
         ok()},
        {"extensions.dispatch",
         dispatch,
         "Sends an event to one connected extension; CE_EX_EXTNOTC when it is not connected.",
         {{"extensionId", text(), required, "The extension's id."},
          {"event", text(), required, "The event's name."},
          {"data", any(), optional, "The event's data; null when absent."}},
         ok()},
        {"extensions.getStats",
         getStats,
         "The extensions the configuration admits and the ones connected now.",
         {},
         value(object({{"loaded", list(text()), required,
                        "The ids admitted, in the configuration's order."},
                       {"connected", list(text()), required, "The ids connected now, sorted."}})
                   .named("ExtensionStats"))},
    };
    return table;
}

} // namespace extensions
