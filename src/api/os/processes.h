#pragma once

#include "kit/method_table.h"

#include <nlohmann/json.hpp>

// The process methods of the os module: running commands and spawned processes for pages.
namespace os {

const kit::MethodTable& processMethods();

namespace controllers {
nlohmann::json execCommand(const nlohmann::json& input);
nlohmann::json spawnProcess(const nlohmann::json& input);
nlohmann::json updateSpawnedProcess(const nlohmann::json& input);
nlohmann::json getSpawnedProcesses(const nlohmann::json& input);
} // namespace controllers

} // namespace os
