#include "api/os/processes.h"

#include "core/log.h"
#include "core/process/programs.h"
#include "core/text/commands.h"
#include "kit/kit.h"
#include "kit/permission.h"

using json = nlohmann::json;

namespace os {
namespace controllers {
namespace {

// A refused command, with the configuration key that decides it in the log. Only the program is
// named there: the rest of a command line may hold what should not be written to a file.
json refuseCommand(const std::string& command) {
    auto words = helpers::tokenizeCommand(command);
    std::string program = words.empty() ? std::string("(no program)") : words.front();
    debug::log(debug::WARNING, "Running " + program +
                                   " was refused: it matches no pattern of commandAllowList in "
                                   "the configuration (or the command uses shell syntax). Add a "
                                   "pattern for it there to allow it.");
    return kit::failure(errors::CE_OS_CMDNALW, command);
}

} // namespace

json execCommand(const json& input) {
    if (auto missing = kit::require(input, {"command"})) {
        return *missing;
    }
    auto command = kit::get<std::string>(input, "command");
    if (!permission::hasCommandExecutionAccess(command)) {
        return refuseCommand(command);
    }
    ChildProcessOptions options;
    options.stdIn = kit::optional<std::string>(input, "stdIn", "");
    options.background = kit::optional<bool>(input, "background", false);
    options.cwd = kit::optional<std::string>(input, "cwd", "");
    options.envs = kit::optional<kit::StringMap>(input, "envs", {});
    CommandResult result = os::execCommand(command, options);
    if (!result.error.empty()) {
        return kit::failure(errors::CE_OS_UNLTOSP, result.error);
    }
    return kit::success({{"pid", result.pid},
                         {"exitCode", result.exitCode},
                         {"stdOut", std::move(result.stdOut)},
                         {"stdErr", std::move(result.stdErr)}});
}

json spawnProcess(const json& input) {
    if (auto missing = kit::require(input, {"command"})) {
        return *missing;
    }
    auto command = kit::get<std::string>(input, "command");
    if (!permission::hasCommandExecutionAccess(command)) {
        return refuseCommand(command);
    }
    ChildProcessOptions options;
    options.cwd = kit::optional<std::string>(input, "cwd", "");
    options.envs = kit::optional<kit::StringMap>(input, "envs", {});
    SpawnedProcess spawned = os::spawnProcess(command, options);
    if (!spawned.error.empty()) {
        return kit::failure(errors::CE_OS_UNLTOSP, spawned.error);
    }
    // The page learns the child's id before any of its output.
    kit::holdUntilAnswered(std::move(spawned.eventsAfter));
    return kit::success({{"id", spawned.id}, {"pid", spawned.pid}});
}

json updateSpawnedProcess(const json& input) {
    if (auto missing = kit::require(input, {"id", "event"})) {
        return *missing;
    }
    SpawnedProcessEvent event;
    event.id = kit::get<int>(input, "id");
    event.event = kit::get<std::string>(input, "event");
    if (event.event == "stdIn" && kit::has(input, "data")) {
        event.data = kit::get<std::string>(input, "data");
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

json getSpawnedProcesses(const json&) {
    json list = json::array();
    for (const auto& [id, pid] : os::getSpawnedProcesses()) {
        list.push_back({{"id", id}, {"pid", pid}});
    }
    return kit::success(std::move(list));
}

} // namespace controllers

const kit::MethodTable& processMethods() {
    static const kit::MethodTable table{
        {"os.execCommand", controllers::execCommand},
        {"os.spawnProcess", controllers::spawnProcess},
        {"os.updateSpawnedProcess", controllers::updateSpawnedProcess},
        {"os.getSpawnedProcesses", controllers::getSpawnedProcesses},
    };
    return table;
}

} // namespace os
