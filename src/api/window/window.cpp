#include "api/window/window.h"

#include "auth/permission.h"
#include "errors.h"
#include "event_dispatch.h"
#include "exit.h"
#include "files.h"
#include "helpers/fields.h"
#include "helpers/json_text.h"
#include "log.h"
#include "mainthread.h"
#include "programs.h"
#include "resources.h"
#include "server/kit.h"
#include "settings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

using json = nlohmann::json;

namespace window {
namespace {

// What a build without a window system, or a process before start-up, has.
class NoWindow : public Backend {
public:
    bool create(const EngineOptions&, Slots) override { return false; }
    void run() override {}
    void close() override {}
    void addUserScript(const std::string&) override {}
    void setTitle(const std::string&) override {}
    std::string getTitle() override { return ""; }
    void extendUserAgent(const std::string&) override {}
    void setSize(const SizeOptions&) override {}
    void navigate(const std::string&) override {}
    Frame getFrame() override { return {}; }
    void move(int, int) override {}
    DisplaySize getDisplaySize() override { return {}; }
    double getScaleFactor() override { return 1; }
    bool isVisible() override { return false; }
    void show() override {}
    void hide() override {}
    void maximize() override {}
    void unmaximize() override {}
    bool isMaximized() override { return false; }
    void minimize() override {}
    void unminimize() override {}
    bool isMinimized() override { return false; }
    void setFullScreen() override {}
    void exitFullScreen() override {}
    bool isFullScreen() override { return false; }
    void focus() override {}
    bool setIcon(const std::string&) override { return false; }
    void setBorderless(bool) override {}
    void setAlwaysOnTop(bool) override {}
    void setSkipTaskbar(bool) override {}
    void beginDrag() override {}
    bool snapshot(const std::string&) override { return false; }
    void setMainMenu(const Menu&) override {}
    void print() override {}
};

std::unique_ptr<Backend>& installed() {
    static std::unique_ptr<Backend> current = std::make_unique<NoWindow>();
    return current;
}

bool& isInstalled() {
    static bool value = false;
    return value;
}

const char* const kStateFile = "/.tmp/window_state.config.json";
// Larger windows than the window system can address are refused, and so are icons that no
// window needs: both would only cost memory.
constexpr int kMaxWindowSize = 32767;
constexpr int64_t kMaxIconBytes = 8 * 1024 * 1024;
// How long the exit waits for the main thread to save the state and close the window: the main
// thread may itself be waiting to exit.
constexpr std::chrono::seconds kCloseWait(2);

WindowOptions windowProps;
// Set by init, main thread.
ScriptSource globalsSource;
std::atomic<bool> savedState{false};
std::atomic<bool> windowExists{false};
// The menu bar in force: its records live as long as it does.
Menu mainMenu;

// The option `key` when it holds a value of type T; a value of another type is logged and
// ignored, as the configuration's other options are.
template <typename T>
void readOption(const json& options, const char* key, T& target) {
    if (!helpers::hasField(options, key)) {
        return;
    }
    if (auto value = helpers::as<T>(options[key])) {
        target = std::move(*value);
        return;
    }
    debug::log(debug::WARNING, std::string("Configuration key modes.window.") + key +
                                   " has a value of the wrong type; it is ignored.");
}

// A size field is -1 (not set) or within what a window can be; `lowest` is 0 for the minimum
// sizes and 1 for the others.
bool isValidSize(long long value, int lowest) {
    return value == -1 || (value >= lowest && value <= kMaxWindowSize);
}

// The first field of `size` that is out of range, or whose minimum exceeds its maximum.
const char* invalidSizeField(const SizeOptions& size) {
    if (!isValidSize(size.width, 1)) {
        return "width";
    }
    if (!isValidSize(size.height, 1)) {
        return "height";
    }
    if (!isValidSize(size.minWidth, 0)) {
        return "minWidth";
    }
    if (!isValidSize(size.minHeight, 0)) {
        return "minHeight";
    }
    if (!isValidSize(size.maxWidth, 1)) {
        return "maxWidth";
    }
    if (!isValidSize(size.maxHeight, 1)) {
        return "maxHeight";
    }
    if (size.minWidth != -1 && size.maxWidth != -1 && size.minWidth > size.maxWidth) {
        return "minWidth";
    }
    if (size.minHeight != -1 && size.maxHeight != -1 && size.minHeight > size.maxHeight) {
        return "minHeight";
    }
    return nullptr;
}

int scaled(int value, double factor) {
    return value > 0 ? static_cast<int>(value * factor) : value;
}

// Applies `size` through the engine with the logical-pixel rule.
void applySize(const SizeOptions& size) {
    SizeOptions applied = size;
    if (windowProps.useLogicalPixels) {
        double factor = __getScaleFactor();
        applied.width = scaled(size.width, factor);
        applied.height = scaled(size.height, factor);
    }
    backend().setSize(applied);
}

std::string __globalsScript() {
    return globalsSource ? globalsSource() : std::string();
}

void __injectClientLibrary() {
    json cli = settings::getConfig().value("cli", json::object());
    if (!cli.is_object() || !cli.contains("clientLibrary") || !cli["clientLibrary"].is_string()) {
        return;
    }
    auto file = resources::getFile(cli["clientLibrary"].get<std::string>());
    if (file.status != errors::CE_ST_OK) {
        return;
    }
    // With the globals injected too, the library reads theirs: a second globals script would
    // not carry the token under one-time token security.
    std::string globals = windowProps.injectGlobals ? "" : __globalsScript();
    backend().addUserScript(globals + "var CV_CINJECTED = true;" + file.data);
}

void __injectScript() {
    json path = settings::getOptionForCurrentMode("injectScript");
    if (!path.is_string()) {
        return;
    }
    auto file = resources::getFile(path.get<std::string>());
    if (file.status != errors::CE_ST_OK) {
        return;
    }
    backend().addUserScript("var CV_SINJECTED = true;" + file.data);
}

// Only addresses a browser is for leave the process: a page must not make the desktop open a
// local file or hand an arbitrary scheme to whichever program claims it.
bool isBrowserUrl(const std::string& url) {
    std::string lower;
    for (char c : url.substr(0, 8)) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 ||
           lower.rfind("mailto:", 0) == 0;
}

void rendererRestart(const std::string& reason, const std::string& url, bool reloaded) {
    if (!reloaded) {
        debug::log(debug::ERROR, "The page's renderer ended (" + reason + "); reloading " + url);
        return;
    }
    events::dispatch("windowRendererRestart", {{"reason", reason}, {"url", url}});
}

// Saves the state when configured and closes the window; on the main thread.
void __closeWindow() {
    if (!windowExists.exchange(false)) {
        return;
    }
    if (windowProps.useSavedState) {
        __saveWindowProps();
    }
    backend().close();
}

// The orderly exit closes the window first, so that its state is saved.
void __closeOnMainThread() {
    if (!windowExists) {
        return;
    }
    if (!mainthread::runSyncFor([] { __closeWindow(); }, kCloseWait)) {
        debug::log(debug::WARNING, "The window did not close in time; the runtime ends anyway.");
    }
}

Menu buildMenu(const kit::Objects& items) {
    Menu built;
    built.reserve(items.size());
    for (const json& element : items) {
        auto record = std::make_shared<WindowMenuItem>();
        record->id = kit::optional<std::string>(element, "id", "");
        record->text = kit::optional<std::string>(element, "text", "");
        record->isDisabled = kit::optional<bool>(element, "isDisabled", false);
        record->isChecked = kit::optional<bool>(element, "isChecked", false);
        record->action = kit::optional<std::string>(element, "action", "menuCallback:");
        record->shortcut = kit::optional<std::string>(element, "shortcut", "");
        record->callback = __handleMainMenuItem;
        MenuNode node;
        if (record->text == "-") {
            node.separator = true;
            built.push_back(std::move(node));
            continue;
        }
        node.item = std::move(record);
        if (kit::has(element, "menuItems")) {
            node.hasSubmenu = true;
            node.submenu = buildMenu(kit::get<kit::Objects>(element, "menuItems"));
        }
        built.push_back(std::move(node));
    }
    return built;
}

} // namespace

void setBackend(std::unique_ptr<Backend> next) {
    isInstalled() = next != nullptr;
    installed() = next ? std::move(next) : std::make_unique<NoWindow>();
}

bool hasBackend() {
    return isInstalled();
}

Backend& backend() {
    return *installed();
}

SizeOptions __jsonToSizeOptions(const json& input, bool useDefaultRect) {
    SizeOptions size;
    if (useDefaultRect) {
        size.width = 800;
        size.height = 600;
    }
    readOption(input, "width", size.width);
    readOption(input, "height", size.height);
    readOption(input, "minWidth", size.minWidth);
    readOption(input, "minHeight", size.minHeight);
    readOption(input, "maxWidth", size.maxWidth);
    readOption(input, "maxHeight", size.maxHeight);
    readOption(input, "resizable", size.resizable);
    return size;
}

json __sizeOptionsToJson(const SizeOptions& size) {
    return {{"width", size.width},        {"height", size.height},
            {"minWidth", size.minWidth},  {"minHeight", size.minHeight},
            {"maxWidth", size.maxWidth},  {"maxHeight", size.maxHeight},
            {"resizable", size.resizable}};
}

WindowOptions __readOptions(const json& options) {
    WindowOptions read;
    read.url = settings::kHomePageUrl;
    read.sizeOptions = __jsonToSizeOptions(options, true);
    if (const char* field = invalidSizeField(read.sizeOptions)) {
        debug::log(debug::WARNING, std::string("Configuration key modes.window.") + field +
                                       " is out of range; the window's default sizes are used.");
        read.sizeOptions = SizeOptions{800, 600, -1, -1, -1, -1, read.sizeOptions.resizable};
    }
    readOption(options, "x", read.x);
    readOption(options, "useLogicalPixels", read.useLogicalPixels);
    readOption(options, "y", read.y);
    readOption(options, "fullScreen", read.fullScreen);
    readOption(options, "alwaysOnTop", read.alwaysOnTop);
    readOption(options, "title", read.title);
    readOption(options, "url", read.url);
    readOption(options, "icon", read.icon);
    readOption(options, "extendUserAgentWith", read.extendUserAgentWith);
    readOption(options, "injectScript", read.injectScript);
    readOption(options, "enableInspector", read.enableInspector);
    readOption(options, "openInspectorOnStartup", read.openInspectorOnStartup);
    readOption(options, "borderless", read.borderless);
    readOption(options, "maximize", read.maximize);
    readOption(options, "hidden", read.hidden);
    readOption(options, "center", read.center);
    readOption(options, "transparent", read.transparent);
    readOption(options, "exitProcessOnClose", read.exitProcessOnClose);
    readOption(options, "useSavedState", read.useSavedState);
    readOption(options, "injectGlobals", read.injectGlobals);
    readOption(options, "injectClientLibrary", read.injectClientLibrary);
    readOption(options, "webviewArgs", read.webviewArgs);
    readOption(options, "skipTaskbar", read.skipTaskbar);
    readOption(options, "emitDropEvents", read.emitDropEvents);
    std::string policy;
    readOption(options, "newWindowPolicy", policy);
    read.newWindowPolicy = policy == "browser"  ? newWindowBrowser
                           : policy == "custom" ? newWindowCustom
                                                : newWindowDefault;
    return read;
}

bool __loadSavedWindowProps() {
    auto file = fs::readFile(settings::joinAppDataPath(kStateFile));
    if (file.status != errors::CE_ST_OK) {
        return false;
    }
    auto fail = [] {
        debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_CF_UNBLWCF, kStateFile));
        return false;
    };
    json state = json::parse(file.data, nullptr, false);
    if (state.is_discarded() || !state.is_object()) {
        return fail();
    }
    auto read = [&](const char* key, auto& target) {
        auto value =
            helpers::as<std::remove_reference_t<decltype(target)>>(state.value(key, json()));
        if (!value) {
            return false;
        }
        target = *value;
        return true;
    };
    SizeOptions& size = windowProps.sizeOptions;
    int width = size.width;
    int height = size.height;
    if (!read("x", windowProps.x) || !read("y", windowProps.y) ||
        !read("maximize", windowProps.maximize) || !read("width", width) ||
        !read("height", height)) {
        return fail();
    }
    // A damaged file must not give the window a size no window can have.
    if (!isValidSize(width, 1) || !isValidSize(height, 1) || width == -1 || height == -1) {
        return fail();
    }
    size.width = width;
    size.height = height;
    return true;
}

void __saveWindowProps() {
    windowProps.sizeOptions = getSize();
    json state = __sizeOptionsToJson(windowProps.sizeOptions);
    Position position = getPosition();
    state["x"] = position.x;
    state["y"] = position.y;
    state["maximize"] = isMaximized();
    std::error_code ignored;
    std::filesystem::create_directories(settings::joinAppDataPath("/.tmp"), ignored);
    fs::writeFile({settings::joinAppDataPath(kStateFile), helpers::jsonToString(state)});
}

bool __createWindow() {
    savedState = windowProps.useSavedState && __loadSavedWindowProps();

    EngineOptions engine;
    engine.debug = windowProps.enableInspector;
    engine.openInspectorOnStartup = windowProps.openInspectorOnStartup;
    engine.transparent = windowProps.transparent;
    engine.webviewArgs = windowProps.webviewArgs;
    engine.emitDropEvents = windowProps.emitDropEvents;
    Slots slots;
    slots.windowStateChange = handlers::windowStateChange;
    slots.handleNewWindow = handlers::decideNewWindowPolicy;
    slots.filesDropped = [](const std::vector<std::string>& paths) {
        events::dispatch("filesDropped", paths);
    };
    slots.rendererRestart = rendererRestart;
    if (!backend().create(engine, std::move(slots))) {
        return false;
    }
    windowExists = true;

    backend().setTitle(windowProps.title);
    if (!windowProps.extendUserAgentWith.empty()) {
        backend().extendUserAgent(windowProps.extendUserAgentWith);
    }
    applySize(windowProps.sizeOptions);

    if (windowProps.injectGlobals) {
        backend().addUserScript(__globalsScript() + "var CV_GINJECTED = true;");
    }
    if (windowProps.injectClientLibrary) {
        __injectClientLibrary();
    }
    if (!windowProps.injectScript.empty()) {
        __injectScript();
    }

    if (savedState || !windowProps.center) {
        move(windowProps.x, windowProps.y);
    } else {
        Position center = __getCenterPos(true);
        move(center.x, center.y);
    }

    if (windowProps.hidden) {
        hide();
    }
    if (windowProps.maximize) {
        maximize();
    }
    if (windowProps.fullScreen) {
        setFullScreen();
    }
    if (!windowProps.icon.empty()) {
        auto file = resources::getFile(windowProps.icon, {-1, kMaxIconBytes + 1});
        if (file.status != errors::CE_ST_OK || file.size > kMaxIconBytes ||
            !backend().setIcon(file.data)) {
            debug::log(debug::WARNING,
                       errors::makeErrorMsg(errors::CE_RS_UNBLDRE, windowProps.icon));
        }
    }
    if (windowProps.alwaysOnTop) {
        backend().setAlwaysOnTop(true);
    }
    if (windowProps.borderless) {
        setBorderless(true);
    }
    if (windowProps.skipTaskbar) {
        setSkipTaskbar(true);
    }
    backend().navigate(windowProps.url);
    // The window appears once, finished, rather than being rearranged in front of the user.
    if (!windowProps.hidden) {
        backend().show();
    }
    return true;
}

bool init(const json& options, ScriptSource globals) {
    globalsSource = std::move(globals);
    windowProps = __readOptions(options);
    if (!__createWindow()) {
        return false;
    }
    static bool closesAtExit = false;
    if (!closesAtExit) {
        app::onExit(__closeOnMainThread);
        closesAtExit = true;
    }
    backend().run();
    windowExists = false;
    return true;
}

void _close(int code) {
    if (!windowExists) {
        return;
    }
    __closeOnMainThread();
    std::fflush(nullptr);
    std::quick_exit(code);
}

bool isSavedStateLoaded() {
    return savedState;
}

const WindowOptions& getWindowProps() {
    return windowProps;
}

void __reset() {
    windowProps = WindowOptions{};
    savedState = false;
    windowExists = false;
    mainMenu.clear();
}

void focus() {
    backend().focus();
}

void show() {
    if (!backend().isVisible()) {
        backend().show();
        handlers::windowStateChange(stateShow);
    }
}

void hide() {
    if (backend().isVisible()) {
        backend().hide();
        handlers::windowStateChange(stateHide);
    }
}

void maximize() {
    if (!backend().isMaximized()) {
        backend().maximize();
    }
}

void unmaximize() {
    if (backend().isMaximized()) {
        backend().unmaximize();
    }
}

bool isMaximized() {
    return backend().isMaximized();
}

void setFullScreen() {
    if (!backend().isFullScreen()) {
        backend().setFullScreen();
    }
}

void exitFullScreen() {
    if (backend().isFullScreen()) {
        backend().exitFullScreen();
    }
}

bool isFullScreen() {
    return backend().isFullScreen();
}

SizeOptions getSize() {
    Frame frame = backend().getFrame();
    int width = frame.width;
    int height = frame.height;
    if (windowProps.useLogicalPixels) {
        double factor = __getScaleFactor();
        width = static_cast<int>(width / factor);
        height = static_cast<int>(height / factor);
    }
    windowProps.sizeOptions.width = width;
    windowProps.sizeOptions.height = height;
    return windowProps.sizeOptions;
}

Position getPosition() {
    Frame frame = backend().getFrame();
    return {frame.x, frame.y};
}

void move(int x, int y) {
    backend().move(x, y);
}

Position __getCenterPos(bool useConfiguredSize) {
    DisplaySize display = backend().getDisplaySize();
    SizeOptions size = useConfiguredSize ? windowProps.sizeOptions : getSize();
    return {(display.width - size.width) / 2, (display.height - size.height) / 2};
}

double __getScaleFactor() {
    double factor = backend().getScaleFactor();
    return factor > 0 ? factor : 1;
}

void setBorderless(bool borderless) {
    backend().setBorderless(borderless);
}

void setSkipTaskbar(bool skip) {
    backend().setSkipTaskbar(skip);
}

// The desktop has no badge to draw on this platform: the call is accepted and nothing changes.
void setBadge(int) {}

void beginDragNative() {
    backend().beginDrag();
}

bool snapshot(const std::string& path) {
    return backend().snapshot(path);
}

Menu __createMenu(const json& menu) {
    return buildMenu(kit::as<kit::Objects>(menu, "menu"));
}

void setMainMenu(const json& menu) {
    // Built whole before anything changes: a bad item leaves the menu bar as it was.
    Menu built = __createMenu(menu);
    backend().setMainMenu(built);
    mainMenu = std::move(built);
}

void __handleMainMenuItem(const WindowMenuItem& item) {
    events::dispatch("mainMenuItemClicked", {{"id", item.id},
                                             {"text", item.text},
                                             {"isChecked", item.isChecked},
                                             {"isDisabled", item.isDisabled}});
}

namespace handlers {

void windowStateChange(int code) {
    static const char* const names[] = {
        nullptr,
        "windowFocus",
        "windowBlur",
        "windowFullScreenEnter",
        "windowFullScreenExit",
        "windowMinimize",
        "windowRestore",
        "windowShow",
        "windowHide",
        "windowMaximize",
    };
    if (code == stateCloseRequested) {
        if (!windowProps.exitProcessOnClose && settings::isOptionSet("enableServer") &&
            permission::hasAPIAccess()) {
            events::dispatch("windowClose", nullptr);
            return;
        }
        app::exit(0);
    }
    if (code >= stateFocus && code <= stateMaximize) {
        events::dispatch(names[code], nullptr);
    } else if (code == stateReopen) {
        focus();
    }
}

bool decideNewWindowPolicy(const std::string& url) {
    switch (windowProps.newWindowPolicy) {
    case newWindowCustom:
        events::dispatch("newWindowRequest", url);
        return true;
    case newWindowBrowser:
        if (isBrowserUrl(url)) {
            os::open(url);
        } else {
            debug::log(debug::WARNING, "A new window for " + url +
                                           " was not opened: only web and mail addresses go to "
                                           "the desktop's default programs.");
        }
        return true;
    default:
        return false;
    }
}

} // namespace handlers

namespace controllers {

json setTitle(const json& input) {
    backend().setTitle(kit::optional<std::string>(input, "title", ""));
    return kit::success();
}

json getTitle(const json&) {
    return kit::success(backend().getTitle());
}

json maximize(const json&) {
    window::maximize();
    return kit::success();
}

json isMaximized(const json&) {
    return kit::success(window::isMaximized());
}

json unmaximize(const json&) {
    window::unmaximize();
    return kit::success();
}

json minimize(const json&) {
    backend().minimize();
    return kit::success();
}

json unminimize(const json&) {
    backend().unminimize();
    return kit::success();
}

json isMinimized(const json&) {
    return kit::success(backend().isMinimized());
}

json isVisible(const json&) {
    return kit::success(backend().isVisible());
}

json show(const json&) {
    window::show();
    return kit::success();
}

json hide(const json&) {
    window::hide();
    return kit::success();
}

json isFullScreen(const json&) {
    return kit::success(window::isFullScreen());
}

json setFullScreen(const json&) {
    window::setFullScreen();
    return kit::success();
}

json exitFullScreen(const json&) {
    window::exitFullScreen();
    return kit::success();
}

json focus(const json&) {
    window::focus();
    return kit::success();
}

json setIcon(const json& input) {
    if (auto missing = kit::require(input, {"icon"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "icon");
    auto file = resources::getFile(path, {-1, kMaxIconBytes + 1});
    if (file.status != errors::CE_ST_OK) {
        return kit::failure(file.status, path);
    }
    if (file.size > kMaxIconBytes || !backend().setIcon(file.data)) {
        return kit::failure(errors::CE_RS_UNBLDRE, path);
    }
    return kit::success();
}

json setBadge(const json& input) {
    auto count = kit::find<uint64_t>(input, "count");
    if (!count) {
        return kit::invalid("count", "must be a whole number of zero or more");
    }
    window::setBadge(
        static_cast<int>(std::min<uint64_t>(count.value, std::numeric_limits<int>::max())));
    return kit::success();
}

json move(const json& input) {
    if (auto missing = kit::require(input, {"x", "y"})) {
        return *missing;
    }
    window::move(kit::get<int>(input, "x"), kit::get<int>(input, "y"));
    return kit::success();
}

json beginDrag(const json&) {
    beginDragNative();
    return kit::success();
}

json center(const json&) {
    Position position = __getCenterPos(false);
    window::move(position.x, position.y);
    return kit::success();
}

json setSize(const json& input) {
    const char* const names[6] = {"width",    "height",   "minWidth",
                                  "minHeight", "maxWidth", "maxHeight"};
    long long fields[6];
    for (int i = 0; i < 6; ++i) {
        fields[i] = kit::optional<long long>(input, names[i], -1);
        bool minimum = i == 2 || i == 3;
        if (!isValidSize(fields[i], minimum ? 0 : 1)) {
            return kit::invalid(names[i], minimum ? "must be -1 or from 0 to 32767"
                                                  : "must be -1 or from 1 to 32767");
        }
    }
    SizeOptions size{static_cast<int>(fields[0]),
                     static_cast<int>(fields[1]),
                     static_cast<int>(fields[2]),
                     static_cast<int>(fields[3]),
                     static_cast<int>(fields[4]),
                     static_cast<int>(fields[5]),
                     kit::optional<bool>(input, "resizable", true)};
    if (const char* field = invalidSizeField(size)) {
        return kit::invalid(field, "must not be larger than its maximum");
    }
    windowProps.sizeOptions = size;
    applySize(size);
    return kit::success();
}

json getSize(const json&) {
    return kit::success(__sizeOptionsToJson(window::getSize()));
}

json getPosition(const json&) {
    Position position = window::getPosition();
    return kit::success(json{{"x", position.x}, {"y", position.y}});
}

json setAlwaysOnTop(const json& input) {
    backend().setAlwaysOnTop(kit::optional<bool>(input, "onTop", true));
    return kit::success();
}

json setBorderless(const json& input) {
    window::setBorderless(kit::optional<bool>(input, "borderless", true));
    return kit::success();
}

json snapshot(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    if (auto refused = kit::checkScope(path, permission::write)) {
        return *refused;
    }
    if (!window::snapshot(path)) {
        return kit::failure(errors::CE_WI_UNBSWSR, path);
    }
    return kit::success();
}

json setMainMenu(const json& input) {
    window::setMainMenu(input);
    return kit::success();
}

json print(const json&) {
    backend().print();
    return kit::success();
}

} // namespace controllers

const kit::MethodTable& methods() {
    using kit::Thread;
    static const kit::MethodTable table{
        {"window.setTitle", controllers::setTitle, Thread::main},
        {"window.getTitle", controllers::getTitle, Thread::main},
        {"window.maximize", controllers::maximize, Thread::main},
        {"window.isMaximized", controllers::isMaximized, Thread::main},
        {"window.unmaximize", controllers::unmaximize, Thread::main},
        {"window.minimize", controllers::minimize, Thread::main},
        {"window.unminimize", controllers::unminimize, Thread::main},
        {"window.isMinimized", controllers::isMinimized, Thread::main},
        {"window.isVisible", controllers::isVisible, Thread::main},
        {"window.show", controllers::show, Thread::main},
        {"window.hide", controllers::hide, Thread::main},
        {"window.isFullScreen", controllers::isFullScreen, Thread::main},
        {"window.setFullScreen", controllers::setFullScreen, Thread::main},
        {"window.exitFullScreen", controllers::exitFullScreen, Thread::main},
        {"window.focus", controllers::focus, Thread::main},
        {"window.setIcon", controllers::setIcon, Thread::main},
        {"window.setBadge", controllers::setBadge, Thread::main},
        {"window.move", controllers::move, Thread::main},
        {"window.beginDrag", controllers::beginDrag, Thread::main},
        {"window.center", controllers::center, Thread::main},
        {"window.setSize", controllers::setSize, Thread::main},
        {"window.getSize", controllers::getSize, Thread::main},
        {"window.getPosition", controllers::getPosition, Thread::main},
        {"window.setAlwaysOnTop", controllers::setAlwaysOnTop, Thread::main},
        {"window.setBorderless", controllers::setBorderless, Thread::main},
        {"window.snapshot", controllers::snapshot, Thread::main},
        {"window.setMainMenu", controllers::setMainMenu, Thread::main},
        {"window.print", controllers::print, Thread::main},
    };
    return table;
}

} // namespace window
