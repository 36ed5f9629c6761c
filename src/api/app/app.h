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
nlohmann::json exit(const kit::Call& call);
nlohmann::json killProcess(const kit::Call& call);
nlohmann::json getProcessId(const kit::Call& call);
nlohmann::json getConfig(const kit::Call& call);
nlohmann::json getLaunch(const kit::Call& call);
nlohmann::json broadcast(const kit::Call& call);
nlohmann::json readProcessInput(const kit::Call& call);
nlohmann::json writeProcessOutput(const kit::Call& call);
nlohmann::json writeProcessError(const kit::Call& call);
} // namespace controllers

} // namespace app
