#pragma once

#include "kit/method_table.h"

#include <functional>
#include <nlohmann/json.hpp>

namespace app {

// Start-up: what app.killProcess runs before it signals the process (start-up removes the tray
// icon there).
void setKillCleanup(std::function<void()> cleanup);

// Start-up, before the server starts: the launch that started this process, as app.getLaunch
// answers it ({args, cwd, urls, files}, the form of the appOpen event).
void setLaunch(nlohmann::json launch);

const kit::MethodTable& methods();

// All on the server thread. exit and killProcess end the process and answer nothing;
// readProcessInput blocks until a line, or the end of the input, arrives.
namespace controllers {
nlohmann::json exit(const nlohmann::json& input);
nlohmann::json killProcess(const nlohmann::json& input);
nlohmann::json getProcessId(const nlohmann::json& input);
nlohmann::json getConfig(const nlohmann::json& input);
nlohmann::json getLaunch(const nlohmann::json& input);
nlohmann::json broadcast(const nlohmann::json& input);
nlohmann::json readProcessInput(const nlohmann::json& input);
nlohmann::json writeProcessOutput(const nlohmann::json& input);
nlohmann::json writeProcessError(const nlohmann::json& input);
} // namespace controllers

} // namespace app
