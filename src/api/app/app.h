#pragma once

#include "server/method_table.h"

#include <functional>
#include <nlohmann/json.hpp>

namespace app {

// Start-up, main thread: `hook` runs when the process ends through exit(), on the exiting
// thread, later hooks first. A hook that throws does not keep the others from running.
void onExit(std::function<void()> hook);

// Any thread. The orderly exit: runs the exit hooks (the server stops listening, extensions are
// asked to stop), then ends the process with `status`. A second call waits for the first.
[[noreturn]] void exit(int status);
int getProcessId();

const kit::MethodTable& methods();

// All on the server thread. exit and killProcess end the process and answer nothing;
// readProcessInput blocks until a line, or the end of the input, arrives.
namespace controllers {
nlohmann::json exit(const nlohmann::json& input);
nlohmann::json killProcess(const nlohmann::json& input);
nlohmann::json getProcessId(const nlohmann::json& input);
nlohmann::json getConfig(const nlohmann::json& input);
nlohmann::json broadcast(const nlohmann::json& input);
nlohmann::json readProcessInput(const nlohmann::json& input);
nlohmann::json writeProcessOutput(const nlohmann::json& input);
nlohmann::json writeProcessError(const nlohmann::json& input);
} // namespace controllers

} // namespace app
