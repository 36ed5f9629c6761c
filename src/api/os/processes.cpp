#include "api/os/processes.h"

#include "core/process/programs.h"
#include "kit/kit.h"

using json = nlohmann::json;

namespace os {
namespace controllers {

json execCommand(const kit::Call& call) {
    ChildProcessOptions options;
    options.stdIn = call.string("stdIn");
    options.background = call.boolean("background");
    options.cwd = call.string("cwd");
    options.envs = call.stringMap("envs");
    CommandResult result = os::execCommand(call.string("command"), options);
    if (!result.error.empty()) {
        return kit::failure(errors::CE_OS_UNLTOSP, result.error);
    }
    return kit::success({{"pid", result.pid},
                         {"exitCode", result.exitCode},
                         {"stdOut", std::move(result.stdOut)},
                         {"stdErr", std::move(result.stdErr)}});
}

json spawnProcess(const kit::Call& call) {
    ChildProcessOptions options;
    options.cwd = call.string("cwd");
    options.envs = call.stringMap("envs");
    SpawnedProcess spawned = os::spawnProcess(call.string("command"), options);
    if (!spawned.error.empty()) {
        return kit::failure(errors::CE_OS_UNLTOSP, spawned.error);
    }
    // The page learns the child's id before any of its output.
    kit::holdUntilAnswered(std::move(spawned.eventsAfter));
    return kit::success({{"id", spawned.id}, {"pid", spawned.pid}});
}

json updateSpawnedProcess(const kit::Call& call) {
    SpawnedProcessEvent event;
    event.id = static_cast<int>(call.integer("id"));
    event.event = call.string("event");
    if (event.event == "stdIn" && call.has("data")) {
        event.data = call.string("data");
    }
    int id = event.id;
    std::string refused;
    if (!os::updateSpawnedProcess(std::move(event), &refused)) {
        return kit::failure(errors::CE_OS_UNLTOUP, refused.empty()
                                                       ? std::to_string(id)
                                                       : std::to_string(id) + " (" + refused + ")");
    }
    return kit::success();
}

json getSpawnedProcesses(const kit::Call&) {
    json list = json::array();
    for (const auto& [id, pid] : os::getSpawnedProcesses()) {
        list.push_back({{"id", id}, {"pid", pid}});
    }
    return kit::success(std::move(list));
}

} // namespace controllers

const kit::MethodTable& processMethods() {
    using namespace kit::rows;
    using namespace controllers;
    const auto command = [] {
        return kit::Member("command", text(), required,
                           "The command line, run with /bin/sh -c; its program must be one "
                           "commandAllowList admits (CE_OS_CMDNALW).",
                           allowedCommand());
    };
    const auto cwd = [] {
        return kit::Member("cwd", text(), byDefault(""),
                           "The working directory; the runtime's when empty.");
    };
    const auto envs = [] {
        return kit::Member("envs", map(text()), optional,
                           "The child's whole environment; the runtime's when absent.");
    };
    const kit::Type process = object({{"id", integer(), required, "The runtime's id for it."},
                                      {"pid", integer(), required, "Its process id."}})
                                  .named("SpawnedProcess");
    static const kit::MethodTable table{
        {"os.execCommand",
         execCommand,
         "Runs a command to its end: its pid, exit code and output. With `background` it "
         "answers at once and the command may outlive the runtime. CE_OS_UNLTOSP when it cannot "
         "start.",
         {command(),
          {"stdIn", text(), byDefault(""), "What the command reads on its standard input."},
          {"background", boolean(), byDefault(false),
           "Answer at once, without waiting for the command."},
          cwd(),
          envs()},
         value(object({{"pid", integer(), required, "Its process id."},
                       {"exitCode", integer(), required, "Its exit status; -1 in the background."},
                       {"stdOut", text(), required, "What it wrote to its standard output."},
                       {"stdErr", text(), required, "What it wrote to its standard error."}})
                   .named("CommandResult"))},
        kit::Method{"os.spawnProcess",
                    spawnProcess,
                    "Starts a child process; its output and exit arrive as \"spawnedProcess\" "
                    "events. CE_OS_UNLTOSP when it cannot start.",
                    {command(), cwd(), envs()},
                    value(process)}
            .sends({"spawnedProcess"}),
        {"os.updateSpawnedProcess",
         updateSpawnedProcess,
         "Writes to a child's input (\"stdIn\" with `data`), closes it (\"stdInEnd\"), or "
         "interrupts the child (\"exit\", SIGINT); CE_OS_UNLTOUP for an id that names no "
         "running child.",
         {{"id", int32(), required, "The id spawnProcess answered."},
          {"event", choice({"stdIn", "stdInEnd", "exit"}), required, "What to do."},
          {"data", text().lenient(), optional,
           "What \"stdIn\" writes; the other events ignore it."}},
         ok()},
        {"os.getSpawnedProcesses",
         getSpawnedProcesses,
         "The running children started with spawnProcess, ascending by id.",
         {},
         value(list(process))},
    };
    return table;
}

} // namespace os
