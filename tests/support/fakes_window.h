#pragma once

#include "api/window/window.h"
#include "support/fakes.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

// A window that is never shown. It records every call with its arguments, keeps the state a
// window would (title, frame, visibility, the window manager's states, menu, scripts), and
// answers from it. run() returns at once, as a closed window's loop would.
class FakeWindow : public window::Backend, public Recorder {
public:
    // What create() answers (false: no display).
    bool opens = true;
    window::EngineOptions engine;
    window::Slots slots;
    std::string title;
    std::string userAgent = "FakeAgent/1.0";
    std::vector<std::string> scripts;
    std::string url;
    window::Frame frame{0, 0, 640, 480};
    window::DisplaySize display{1920, 1080};
    double scale = 1;
    bool visible = false;
    bool maximized = false;
    bool minimized = false;
    bool fullScreen = false;
    bool borderless = false;
    bool onTop = false;
    bool skipTaskbar = false;
    bool printing = false;
    std::string icon;
    window::Menu menu;
    // What happens while the window's loop runs (the engine's reports, as they would come).
    std::function<void()> whileRunning;

    bool create(const window::EngineOptions& options, window::Slots slots) override;
    void run() override;
    void close() override;
    void addUserScript(const std::string& js) override;
    void setTitle(const std::string& text) override;
    std::string getTitle() override;
    void extendUserAgent(const std::string& suffix) override;
    void setSize(const window::SizeOptions& size) override;
    void navigate(const std::string& address) override;
    void reload() override;
    window::Frame getFrame() override;
    void move(int x, int y) override;
    window::DisplaySize getDisplaySize() override;
    double getScaleFactor() override;
    bool isVisible() override;
    void show() override;
    void hide() override;
    void maximize() override;
    void unmaximize() override;
    bool isMaximized() override;
    void minimize() override;
    void unminimize() override;
    bool isMinimized() override;
    void setFullScreen() override;
    void exitFullScreen() override;
    bool isFullScreen() override;
    void focus() override;
    // Accepts bytes that begin as a PNG file does.
    bool setIcon(const std::string& image) override;
    void setBorderless(bool value) override;
    void setAlwaysOnTop(bool value) override;
    void setSkipTaskbar(bool value) override;
    void beginDrag() override;
    // Writes a small PNG-like file when the path's directory exists.
    bool snapshot(const std::string& path) override;
    void setMainMenu(const window::Menu& menu) override;
    void print() override;

    static FakeWindow* install();
    static void uninstall();
};

} // namespace testing_support
