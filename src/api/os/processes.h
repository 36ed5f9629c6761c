#pragma once

#include "kit/method_table.h"

#include <nlohmann/json.hpp>

// The process methods of the os module: running commands and spawned processes for pages.
namespace os {

const kit::MethodTable& processMethods();

namespace controllers {
nlohmann::json execCommand(const kit::Call& call);
nlohmann::json spawnProcess(const kit::Call& call);
nlohmann::json updateSpawnedProcess(const kit::Call& call);
nlohmann::json getSpawnedProcesses(const kit::Call& call);
} // namespace controllers

} // namespace os
