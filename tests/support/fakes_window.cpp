#include "support/fakes_window.h"

#include <fstream>

using json = nlohmann::json;

namespace testing_support {

bool FakeWindow::create(const window::EngineOptions& options, window::Slots given) {
    record("create", {{"debug", options.debug},
                      {"openInspectorOnStartup", options.openInspectorOnStartup},
                      {"transparent", options.transparent},
                      {"webviewArgs", options.webviewArgs},
                      {"emitDropEvents", options.emitDropEvents}});
    engine = options;
    slots = std::move(given);
    return opens;
}

void FakeWindow::run() {
    record("run");
    if (whileRunning) {
        whileRunning();
    }
}

void FakeWindow::close() {
    record("close");
    visible = false;
}

void FakeWindow::addUserScript(const std::string& js) {
    record("addUserScript", js);
    scripts.push_back(js);
}

void FakeWindow::setTitle(const std::string& text) {
    record("setTitle", text);
    title = text;
}

std::string FakeWindow::getTitle() {
    record("getTitle");
    return title;
}

void FakeWindow::extendUserAgent(const std::string& suffix) {
    record("extendUserAgent", suffix);
    userAgent += " " + suffix;
}

void FakeWindow::setSize(const window::SizeOptions& size) {
    record("setSize", window::__sizeOptionsToJson(size));
    if (size.width == -1 && size.height == -1) {
        return;
    }
    frame.width = size.width > 0 ? size.width : frame.width;
    frame.height = size.height > 0 ? size.height : frame.height;
    frame.x = (display.width - frame.width) / 2;
    frame.y = (display.height - frame.height) / 2;
}

void FakeWindow::navigate(const std::string& address) {
    record("navigate", address);
    url = address;
}

void FakeWindow::reload() {
    record("reload", url);
}

window::Frame FakeWindow::getFrame() {
    record("getFrame");
    return frame;
}

void FakeWindow::move(int x, int y) {
    record("move", {x, y});
    frame.x = x;
    frame.y = y;
}

window::DisplaySize FakeWindow::getDisplaySize() {
    return display;
}

double FakeWindow::getScaleFactor() {
    return scale;
}

bool FakeWindow::isVisible() {
    return visible;
}

void FakeWindow::show() {
    record("show");
    visible = true;
}

void FakeWindow::hide() {
    record("hide");
    visible = false;
}

void FakeWindow::maximize() {
    record("maximize");
    maximized = true;
}

void FakeWindow::unmaximize() {
    record("unmaximize");
    maximized = false;
}

bool FakeWindow::isMaximized() {
    return maximized;
}

void FakeWindow::minimize() {
    record("minimize");
    minimized = true;
}

void FakeWindow::unminimize() {
    record("unminimize");
    minimized = false;
}

bool FakeWindow::isMinimized() {
    return minimized;
}

void FakeWindow::setFullScreen() {
    record("setFullScreen");
    fullScreen = true;
}

void FakeWindow::exitFullScreen() {
    record("exitFullScreen");
    fullScreen = false;
}

bool FakeWindow::isFullScreen() {
    return fullScreen;
}

void FakeWindow::focus() {
    record("focus");
}

bool FakeWindow::setIcon(const std::string& image) {
    record("setIcon", image.size());
    if (image.rfind("\x89PNG", 0) != 0) {
        return false;
    }
    icon = image;
    return true;
}

void FakeWindow::setBorderless(bool value) {
    record("setBorderless", value);
    borderless = value;
}

void FakeWindow::setAlwaysOnTop(bool value) {
    record("setAlwaysOnTop", value);
    onTop = value;
}

void FakeWindow::setSkipTaskbar(bool value) {
    record("setSkipTaskbar", value);
    skipTaskbar = value;
}

void FakeWindow::beginDrag() {
    record("beginDrag");
}

bool FakeWindow::snapshot(const std::string& path) {
    record("snapshot", path);
    std::ofstream out(path, std::ios::binary);
    out << "\x89PNG fake";
    return static_cast<bool>(out);
}

void FakeWindow::setMainMenu(const window::Menu& given) {
    record("setMainMenu", given.size());
    menu = given;
}

void FakeWindow::print() {
    record("print");
    printing = true;
}

FakeWindow* FakeWindow::install() {
    auto fake = std::make_unique<FakeWindow>();
    FakeWindow* installed = fake.get();
    window::setBackend(std::move(fake));
    return installed;
}

void FakeWindow::uninstall() {
    window::setBackend(nullptr);
    window::__reset();
}

} // namespace testing_support
