#pragma once

#include "support/child_process.h"
#include "support/runtime_process.h"
#include "support/test_support.h"
#include "support/ws_client.h"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// What the window tests need of the desktop they run on (under xvfb-run): a real window
// manager, X screenshots, the X tools that drive input and read window properties, and the
// runtime in window mode with a client connected to it.
namespace desktop {

// An openbox window manager on the test's display for as long as it lives.
class WindowManager {
public:
    WindowManager();

private:
    testing_support::ChildProcess program_;
};

// Standard output of a shell command (xdotool, xprop, xwininfo).
std::string run(const std::string& command);

struct Pixel {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 255;
    bool near(int red, int green, int blue, int tolerance = 6) const;
};
std::ostream& operator<<(std::ostream& out, const Pixel& pixel);

// What the screen shows at (x, y).
Pixel screenPixel(int x, int y);
// Writes what the screen shows to a PNG file (to look at when a test fails).
void saveScreen(const std::string& path);
// A pixel of a PNG file; nothing when the file is not a readable image.
std::optional<Pixel> imagePixel(const std::string& path, int x, int y);

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// The X window id of the top-level window titled `title`, waiting for it to appear.
std::string findWindow(const std::string& title,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The window's content area on the screen (inside the window manager's frame).
Rect contentArea(const std::string& windowId);
// Waits until `condition` holds; false after `timeout`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The web processes (renderers) that `parent` started.
std::vector<pid_t> webProcesses(pid_t parent);

// Drags `uris` (a text/uri-list) with the mouse from a small window of this process to (x, y)
// on the screen and drops them there. False when the drag did not end.
bool dragUris(const std::vector<std::string>& uris, int x, int y);

// The runtime in window mode for an application in a temporary directory, with two clients:
// one that calls methods and one that collects events (so that no event is lost while a call
// waits for its reply).
class WindowApp {
public:
    // `config` is the configuration file; "exportAuthInfo" and a "none" token security are
    // added unless it sets them. `files` are written into the application directory first.
    // `extraEnv` changes the runtime's environment as RuntimeProcess's does.
    WindowApp(nlohmann::json config, const std::vector<std::pair<std::string, std::string>>& files,
              const std::vector<std::string>& extraArgs = {},
              const std::vector<std::string>& extraEnv = {});
    ~WindowApp();

    // The reply's data.
    nlohmann::json call(const std::string& method, const nlohmann::json& data = nullptr);
    std::optional<nlohmann::json>
    event(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next event that `wanted` accepts (the whole message, {event, data}).
    std::optional<nlohmann::json>
    eventWhere(const std::function<bool(const nlohmann::json& message)>& wanted,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Connects the clients; false when the runtime did not start.
    bool connect();
    testing_support::RuntimeProcess& process() { return *process_; }
    const testing_support::TempDir& dir() const { return dir_; }
    // How often standard output holds `text`.
    size_t countOutput(const std::string& text) const;

private:
    testing_support::TempDir dir_;
    std::unique_ptr<testing_support::RuntimeProcess> process_;
    testing_support::WsClient calls_;
    testing_support::WsClient events_;
    std::string token_;
    int nextId_ = 1;
};

} // namespace desktop
