// The main window: the back end in use, the window's state (its options in force, the saved
// geometry), its creation and its end, and the operations the controllers and the engine call.
#include "api/window/window.h"

#include "core/config/settings.h"
#include "core/errors.h"
#include "core/event_dispatch.h"
#include "core/files/files.h"
#include "core/files/resources.h"
#include "core/log.h"
#include "core/process/exit.h"
#include "core/process/programs.h"
#include "core/system/mainthread.h"
#include "core/system/user.h"
#include "core/text/json_text.h"
#include "kit/permission.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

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
    void reload() override {}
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
// Icons that no window needs are refused: they would only cost memory.
constexpr int64_t kMaxIconBytes = 8 * 1024 * 1024;
// How long the exit waits for the main thread to save the state and close the window: the main
// thread may itself be waiting to exit.
constexpr std::chrono::seconds kCloseWait(2);

WindowOptions windowProps;
// What the user answered to the permissions asked about, for the rest of the run.
std::map<std::string, bool> permissionsAnswered;
bool development = false;
bool automation = false;
std::string automationVersion;
// Set by init, main thread.
ScriptSource globalsSource;
std::atomic<bool> savedState{false};
std::atomic<bool> windowExists{false};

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

// Injected scripts run in the application's pages only.
void addAppScript(const std::string& js) {
    backend().addUserScript(__forAppPages(js, settings::getAppOrigins()));
}

std::string __globalsScript() {
    return globalsSource ? globalsSource() : std::string();
}

// Declarations with `var` inside the block still make globals (undefined elsewhere), so pages
// read them the same way in every origin.
std::string guarded(const std::string& globals) {
    return __injectedGlobals(globals, settings::getAppOrigins());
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
    std::string globals = windowProps.injectGlobals ? "" : guarded(__globalsScript());
    addAppScript(globals + "var CV_CINJECTED = true;" + file.data);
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
    addAppScript("var CV_SINJECTED = true;" + file.data);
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
    if (!__isValidSize(width, 1) || !__isValidSize(height, 1) || width == -1 || height == -1) {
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
    engine.forwardPageErrors = development;
    engine.appOrigins = settings::getAppOrigins();
    engine.downloadPolicy = windowProps.downloadPolicy;
    engine.downloadFolder = os::getPath("downloads");
    engine.developmentMenu = windowProps.enableInspector || resources::isDirMode();
    engine.zoomKeys = windowProps.zoomKeys;
    engine.automation = automation;
    engine.automationName = "corvane";
    engine.automationVersion = automationVersion;
    Slots slots;
    slots.windowStateChange = handlers::windowStateChange;
    slots.handleNewWindow = handlers::decideNewWindowPolicy;
    slots.handleNavigation = handlers::decideNavigationPolicy;
    slots.decidePermission = handlers::decidePermission;
    slots.permissionAnswered = handlers::permissionAnswered;
    slots.download = handlers::download;
    slots.filesDropped = [](const std::vector<std::string>& paths) {
        events::dispatch("filesDropped", paths);
    };
    slots.rendererRestart = rendererRestart;
    slots.pageError = [](const std::string& text) { debug::log(debug::ERROR, "Page: " + text); };
    if (!backend().create(engine, std::move(slots))) {
        return false;
    }
    windowExists = true;

    backend().setTitle(windowProps.title);
    if (!windowProps.extendUserAgentWith.empty()) {
        backend().extendUserAgent(windowProps.extendUserAgentWith);
    }
    applySize(windowProps.sizeOptions);

    if (development) {
        addAppScript(kPageErrorScript);
    }
    if (windowProps.injectGlobals) {
        addAppScript(guarded(__globalsScript() + "var CV_GINJECTED = true;"));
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
    if (!windowProps.icon.empty() && setIcon(windowProps.icon) != errors::CE_ST_OK) {
        debug::log(debug::WARNING, errors::makeErrorMsg(errors::CE_RS_UNBLDRE, windowProps.icon));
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

const char* const kPageMessageHandler = "corvanePageError";

// Errors only: the terminal shows what went wrong, not every message of the page. Each is
// posted as text, since the handler's other end only prints it.
const char* const kPageErrorScript = R"((function () {
  var post = function (text) {
    try { window.webkit.messageHandlers.corvanePageError.postMessage(String(text)); } catch (e) {}
  };
  var describe = function (value) {
    if (value instanceof Error) return value.stack ? value.message + '\n' + value.stack : String(value);
    if (typeof value === 'string') return value;
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  };
  window.addEventListener('error', function (event) {
    if (event.error === undefined && !event.message) return;
    post('uncaught ' + (event.error !== undefined && event.error !== null ? describe(event.error) : event.message) +
         (event.filename ? ' (' + event.filename + ':' + event.lineno + ')' : ''));
  });
  window.addEventListener('unhandledrejection', function (event) {
    post('unhandled rejection: ' + describe(event.reason));
  });
  var error = console.error;
  console.error = function () {
    post('console.error: ' + Array.prototype.map.call(arguments, describe).join(' '));
    return error.apply(console, arguments);
  };
})();)";

std::string __injectedGlobals(const std::string& globals, const std::vector<std::string>& origins) {
    if (origins.empty()) {
        return globals;
    }
    return "if(" + json(origins).dump() + ".indexOf(location.origin)>=0){" + globals + "}";
}

std::string __forAppPages(const std::string& js, const std::vector<std::string>& origins) {
    if (origins.empty()) {
        return js;
    }
    // A statement that throws ends the script before its first statement runs, and leaves the
    // meaning of its top-level declarations as they are in the application's pages (a block
    // around it would not).
    return "if(" + json(origins).dump() +
           ".indexOf(location.origin)<0)throw new Error('Not a page of this application');\n" + js;
}

void setDevelopment(bool on) {
    development = on;
}

void setAutomation(bool on, const std::string& version) {
    automation = on;
    automationVersion = version;
}

void reload() {
    if (windowExists) {
        backend().reload();
    }
}

bool init(const json& options, ScriptSource globals) {
    globalsSource = std::move(globals);
    windowProps = __readOptions(options);
    // The server never hands the access token out in window mode: the window gives its pages
    // the globals itself, on every load, and the served ones stand aside.
    if (development || settings::isOptionSet("enableServer")) {
        windowProps.injectGlobals = true;
    }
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
    permissionsAnswered.clear();
    development = false;
    automation = false;
    savedState = false;
    windowExists = false;
    __forgetMainMenu();
}

bool exists() {
    return windowExists;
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

void setSize(const SizeOptions& size) {
    windowProps.sizeOptions = size;
    applySize(size);
}

errors::StatusCode setIcon(const std::string& path) {
    auto file = resources::getFile(path, {-1, kMaxIconBytes + 1});
    if (file.status != errors::CE_ST_OK) {
        return file.status;
    }
    if (file.size > kMaxIconBytes || !backend().setIcon(file.data)) {
        return errors::CE_RS_UNBLDRE;
    }
    return errors::CE_ST_OK;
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

std::string downloadName(const std::string& name, size_t limit, int copy) {
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) {
        dot = name.size();
    }
    std::string mark = copy > 0 ? " (" + std::to_string(copy) + ")" : "";
    std::string stem = name.substr(0, dot);
    std::string extension = name.substr(dot);
    if (mark.size() + extension.size() > limit / 2) {
        stem = name;
        extension.clear();
    }
    size_t room =
        limit > mark.size() + extension.size() ? limit - mark.size() - extension.size() : 0;
    if (stem.size() > room) {
        // Never inside a UTF-8 character: back to the first byte of the one that does not fit.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        stem.resize(cut);
    }
    return stem + mark + extension;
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

bool decideNavigationPolicy(const std::string& url) {
    if (windowProps.navigationPolicy != navigationBrowser) {
        return false;
    }
    // A blob: address carries the origin of the page that made it.
    std::string address = url.rfind("blob:", 0) == 0 ? url.substr(5) : url;
    std::string origin = settings::originOf(address);
    const auto& allowed = windowProps.navigationAllowList;
    if (url.rfind("about:", 0) == 0 || settings::isAppOrigin(address) ||
        (!origin.empty() && (origin == settings::originOf(windowProps.url) ||
                             std::find(allowed.begin(), allowed.end(), origin) != allowed.end()))) {
        return false;
    }
    if (isBrowserUrl(url)) {
        os::open(url);
    } else {
        debug::log(debug::WARNING, "The window did not go to " + url.substr(0, 200) +
                                       ": only web and mail addresses go to the desktop's "
                                       "default programs.");
    }
    return true;
}

int decidePermission(const std::vector<std::string>& permissions, const std::string& url) {
    // Only the application's own pages have a say: a page of another origin the window shows
    // gets nothing the application was granted.
    if (!settings::getAppOrigins().empty() && !settings::isAppOrigin(url)) {
        return permissionDeny;
    }
    int answer = permissionAllow;
    for (const auto& name : permissions) {
        auto remembered = permissionsAnswered.find(name);
        auto configured = windowProps.permissions.find(name);
        int one = remembered != permissionsAnswered.end()
                      ? (remembered->second ? permissionAllow : permissionDeny)
                  : configured != windowProps.permissions.end() ? configured->second
                                                                : permissionDeny;
        if (one == permissionDeny) {
            return permissionDeny;
        }
        if (one == permissionAsk) {
            answer = permissionAsk;
        }
    }
    return permissions.empty() ? permissionDeny : answer;
}

void download(const DownloadReport& report) {
    if (report.state == "progress") {
        events::dispatch("downloadProgress", {{"url", report.url},
                                              {"path", report.path},
                                              {"received", report.received},
                                              {"total", report.total}});
        return;
    }
    json end = {{"url", report.url}, {"path", report.path}, {"status", report.state}};
    if (!report.error.empty()) {
        end["error"] = report.error;
    }
    events::dispatch("downloadEnd", end);
}

void permissionAnswered(const std::vector<std::string>& permissions, bool allowed) {
    for (const auto& name : permissions) {
        permissionsAnswered[name] = allowed;
    }
}

} // namespace handlers

} // namespace window
