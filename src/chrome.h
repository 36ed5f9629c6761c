#pragma once

#include <nlohmann/json.hpp>

namespace chrome {

// Main thread: starts a Chromium-family browser in application mode. False when none started.
bool init(const nlohmann::json& options);

} // namespace chrome
