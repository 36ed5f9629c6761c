#pragma once

#include <nlohmann/json.hpp>

namespace window {

// Main thread. Creates the main window with its web view and runs the window's event loop until
// the window is closed. False when no window or web view could be created (no display).
bool init(const nlohmann::json& options);

// Whether a saved window geometry was applied at start.
bool isSavedStateLoaded();

} // namespace window
