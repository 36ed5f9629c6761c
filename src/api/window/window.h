#pragma once

#include "server/method_table.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace window {

// The platform's main window with its web view. Every member is called on the main thread.
class Backend {
public:
    virtual ~Backend() = default;
    // Creates the main window and its web view from `options` and runs the window's event loop
    // until the window closes. False, with nothing shown, when no window can be created (no
    // display, no web view).
    virtual bool run(const nlohmann::json& options) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string getTitle() = 0;
};

// Start-up, main thread, before a window exists (tests: while no call runs). Without a back end
// installed, no window can be created.
void setBackend(std::unique_ptr<Backend> backend);
Backend& backend();
// False in a build without a window system (nothing installed).
bool hasBackend();

// Main thread. Creates the main window with its web view and runs the window's event loop until
// the window is closed. False when no window or web view could be created (no display).
bool init(const nlohmann::json& options);

// Whether a saved window geometry was applied at start.
bool isSavedStateLoaded();

const kit::MethodTable& methods();

namespace controllers {
nlohmann::json setTitle(const nlohmann::json& input);
nlohmann::json getTitle(const nlohmann::json& input);
} // namespace controllers

} // namespace window
