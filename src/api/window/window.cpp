// The main window: the back end in use, the window's state (its options in force, the saved
// geometry), its creation and its end, and the operations the controllers and the engine call.
#include "api/window/window.h"

#include "api/window/renderer.h"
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
#include "kit/authbasic.h"
#include "kit/permission.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

using json = nlohmann::json;

namespace window {
namespace {

// What a build without a window system, or a process before start-up, has.
class NoWindow : public Backend {
public:
    // The false makes __createWindow fail and init return before it reaches run, so without a real
    // back end a caller learns at once that there is no window.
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
    // One is the neutral factor: sizes are multiplied by it in applySize and divided by it in
    // getSize.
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

// Made on first use and never empty: it starts as a NoWindow and setBackend puts one back for a
// null pointer, so the code that calls backend() needs no null test.
std::unique_ptr<Backend>& installed() {
    static std::unique_ptr<Backend> current = std::make_unique<NoWindow>();
    return current;
}

// Kept apart from the holder, because the holder always has an object and so cannot tell whether a
// real back end was installed.
bool& isInstalled() {
    static bool value = false;
    return value;
}

// Joined to the application's data path, hence the leading slash; __saveWindowProps makes the
// folder before it writes the file.
const char* const kStateFile = "/.tmp/window_state.config.json";
// Icons that no window needs are refused: they would only cost memory.
constexpr int64_t kMaxIconBytes = 8 * 1024 * 1024;
// How long the exit waits for the main thread to save the state and close the window: the main
// thread may itself be waiting to exit.
constexpr std::chrono::seconds kCloseWait(2);

// The windows by id, main thread. The main window's record is always there (init fills it);
// the others from when they are made until they close.
std::map<std::string, std::unique_ptr<Window>>& registry() {
    static std::map<std::string, std::unique_ptr<Window>> windows = [] {
        std::map<std::string, std::unique_ptr<Window>> made;
        made[kMainWindowId] = std::make_unique<Window>();
        made[kMainWindowId]->id = kMainWindowId;
        return made;
    }();
    return windows;
}
// The ids of the windows other than the main one, in the order they were made.
std::vector<std::string> madeOrder;
// The back ends of closed windows: a window may close from inside one of its own callbacks, so
// its engine lives on (its widgets destroyed) until the next window is made.
std::vector<std::unique_ptr<Backend>> retired;
int nextWindowNumber = 1;

WindowOptions& windowProps = mainWindow().props;
// What the user answered to the permissions asked about, for the rest of the run.
std::map<std::string, bool> permissionsAnswered;
bool development = false;
bool automation = false;
std::string automationVersion;
// Set by init, main thread.
ScriptSource globalsSource;
WindowScriptSource windowGlobalsSource;
// The main window's options as init got them: where the other windows' options start.
json mainOptions = json::object();
std::atomic<bool> savedState{false};
std::atomic<bool> windowExists{false};
// Main thread: why the main window's page was never shown, once it was not.
std::optional<Blank> blank;

// Only positive lengths are scaled: 800 at a factor of 1.5 becomes 1200, and 333 becomes 499, cut
// rather than rounded. Zero and negative values pass unchanged, so a -1 stays a -1 and does not
// turn into some other negative number.
int scaled(int value, double factor) {
    return value > 0 ? static_cast<int>(value * factor) : value;
}

double scaleFactorOf(Window& window) {
    double factor = window.native().getScaleFactor();
    return factor > 0 ? factor : 1;
}

// Applies `size` through the engine with the logical-pixel rule.
void applySize(Window& window, const SizeOptions& size) {
    SizeOptions applied = size;
    if (window.props.useLogicalPixels) {
        double factor = scaleFactorOf(window);
        applied.width = scaled(size.width, factor);
        applied.height = scaled(size.height, factor);
    }
    window.native().setSize(applied);
}

// Injected scripts run in the application's pages only.
void addAppScript(Window& window, const std::string& js) {
    window.native().addUserScript(__forAppPages(js, settings::getAppOrigins()));
}

// The source is asked again at each call, and a process that never set one gets an empty text.
std::string __globalsScript() {
    return globalsSource ? globalsSource() : std::string();
}

// Declarations with `var` inside the block still make globals (undefined elsewhere), so pages
// read them the same way in every origin.
std::string guarded(const std::string& globals) {
    return __injectedGlobals(globals, settings::getAppOrigins());
}

void __injectClientLibrary(Window& window, const std::string& globalsScript) {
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
    std::string globals = window.props.injectGlobals ? "" : guarded(globalsScript);
    addAppScript(window, globals + "var CV_CINJECTED = true;" + file.data);
}

void __injectScript(Window& window) {
    // The main window's script may also be the top-level option; another window has its own.
    json path = window.isMain() ? settings::getOptionForCurrentMode("injectScript")
                                : json(window.props.injectScript);
    if (!path.is_string()) {
        return;
    }
    auto file = resources::getFile(path.get<std::string>());
    if (file.status != errors::CE_ST_OK) {
        return;
    }
    addAppScript(window, "var CV_SINJECTED = true;" + file.data);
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

void rendererRestart(Window& window, const std::string& reason, const std::string& url,
                     bool reloaded) {
    if (!reloaded) {
        debug::log(debug::ERROR, "The page's renderer ended (" + reason + "); reloading " + url +
                                     (window.isMain() ? "" : " in the window " + window.id));
        return;
    }
    dispatchFor(window, "windowRendererRestart", {{"reason", reason}, {"url", url}});
}

// A window's saved geometry over its options; false when none could be read.
bool loadState(Window& window) {
    std::string name = __stateFileOf(window);
    auto file = fs::readFile(settings::joinAppDataPath(name));
    if (file.status != errors::CE_ST_OK) {
        return false;
    }
    auto fail = [&] {
        debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_CF_UNBLWCF, name));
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
    WindowOptions& props = window.props;
    SizeOptions& size = props.sizeOptions;
    int width = size.width;
    int height = size.height;
    if (!read("x", props.x) || !read("y", props.y) || !read("maximize", props.maximize) ||
        !read("width", width) || !read("height", height)) {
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

void saveState(Window& window) {
    window.props.sizeOptions = getSize(window);
    json state = __sizeOptionsToJson(window.props.sizeOptions);
    Position position = getPosition(window);
    state["x"] = position.x;
    state["y"] = position.y;
    state["maximize"] = window.native().isMaximized();
    std::error_code ignored;
    std::filesystem::create_directories(settings::joinAppDataPath("/.tmp"), ignored);
    fs::writeFile({settings::joinAppDataPath(__stateFileOf(window)), helpers::jsonToString(state)});
}

// A window of an id the page chose keeps its place from one run to the next; one whose id was
// made up for it would leave a file behind at every run.
bool keepsState(const Window& window) {
    return window.props.useSavedState && (window.isMain() || window.id.rfind("window-", 0) != 0);
}

// Saves the state when configured and closes the window; on the main thread.
void __closeWindow() {
    if (!windowExists.exchange(false)) {
        return;
    }
    for (Window* window : openWindows()) {
        if (!window->isMain() && keepsState(*window)) {
            saveState(*window);
        }
    }
    if (windowProps.useSavedState) {
        __saveWindowProps();
    }
    backend().close();
}

EngineOptions engineOptionsOf(const Window& window) {
    const WindowOptions& props = window.props;
    EngineOptions engine;
    engine.debug = props.enableInspector;
    engine.openInspectorOnStartup = props.openInspectorOnStartup;
    engine.transparent = props.transparent;
    engine.webviewArgs = props.webviewArgs;
    engine.emitDropEvents = props.emitDropEvents;
    engine.forwardPageErrors = development;
    engine.appOrigins = settings::getAppOrigins();
    engine.downloadPolicy = props.downloadPolicy;
    engine.downloadFolder = os::getPath("downloads");
    engine.developmentMenu = props.enableInspector || resources::isDirMode();
    engine.zoomKeys = props.zoomKeys;
    engine.primary = window.isMain();
    // What the main window's first paint tells holds for every window of the process.
    engine.watchFirstPaint = window.isMain();
    engine.firstPaintTimeout = props.firstPaintTimeout;
    engine.sharedProcess = !window.ownProcess;
    // A WebDriver session drives the main window, the one it asked for.
    engine.automation = automation && window.isMain();
    engine.automationName = "corvane";
    engine.automationVersion = automationVersion;
    return engine;
}

// The engine's reports about one window; each finds its window again, which may have closed.
Slots slotsOf(const Window& window) {
    std::string id = window.id;
    auto with = [id](auto work) {
        return [id, work](auto&&... args) {
            if (Window* found = findWindow(id)) {
                return work(*found, std::forward<decltype(args)>(args)...);
            }
            using Result = decltype(work(std::declval<Window&>(), args...));
            return Result();
        };
    };
    Slots slots;
    slots.windowStateChange =
        with([](Window& w, int code) { handlers::windowStateChange(w, code); });
    slots.handleNewWindow = with(
        [](Window& w, const std::string& url) { return handlers::decideNewWindowPolicy(w, url); });
    if (window.props.newWindowPolicy == newWindowWindow) {
        slots.openWindow = with([](Window& w, const std::string& url) {
            return handlers::decideNewWindowPolicy(w, url);
        });
    }
    slots.handleNavigation = with(
        [](Window& w, const std::string& url) { return handlers::decideNavigationPolicy(w, url); });
    slots.decidePermission = handlers::decidePermission;
    slots.permissionAnswered = handlers::permissionAnswered;
    slots.download = with([](Window& w, const DownloadReport& report) {
        if (w.isMain()) {
            return handlers::download(report);
        }
        if (report.state == "progress") {
            return dispatchFor(w, "downloadProgress",
                               {{"url", report.url},
                                {"path", report.path},
                                {"received", report.received},
                                {"total", report.total}});
        }
        json end = {{"url", report.url}, {"path", report.path}, {"status", report.state}};
        if (!report.error.empty()) {
            end["error"] = report.error;
        }
        dispatchFor(w, "downloadEnd", end);
    });
    slots.filesDropped = with([](Window& w, const std::vector<std::string>& paths) {
        dispatchFor(w, "filesDropped", paths, "paths");
    });
    slots.rendererRestart = with([](Window& w, const std::string& reason, const std::string& url,
                                    bool reloaded) { rendererRestart(w, reason, url, reloaded); });
    slots.frameChanged = with([](Window& w, const Frame& frame) {
        Frame before = std::exchange(w.frame, frame);
        if (frame.x != before.x || frame.y != before.y) {
            dispatchFor(w, "windowMove", {{"x", frame.x}, {"y", frame.y}});
        }
        if (frame.width != before.width || frame.height != before.height) {
            dispatchFor(w, "windowResize", {{"width", frame.width}, {"height", frame.height}});
        }
    });
    slots.pageError = [](const std::string& text) { debug::log(debug::ERROR, "Page: " + text); };
    if (window.isMain()) {
        slots.blank = handlers::pageNeverShown;
    }
    return slots;
}

// Everything after the engine is made: title, size, scripts, place, states, then the page, and
// the window shown once, finished, rather than being rearranged in front of the user.
// `globals` is asked once at most, and only when a script needs it: under one-time token
// security each globals script spends the token.
void arrange(Window& window, const ScriptSource& globals, bool center) {
    WindowOptions& props = window.props;
    Backend& native = window.native();
    std::string globalsScript;
    if (props.injectGlobals || props.injectClientLibrary) {
        globalsScript = globals ? globals() : std::string();
    }
    native.setTitle(props.title);
    if (!props.extendUserAgentWith.empty()) {
        native.extendUserAgent(props.extendUserAgentWith);
    }
    applySize(window, props.sizeOptions);

    if (development) {
        addAppScript(window, kPageErrorScript);
    }
    if (props.injectGlobals) {
        addAppScript(window, guarded(globalsScript + "var CV_GINJECTED = true;"));
    }
    if (props.injectClientLibrary) {
        __injectClientLibrary(window, globalsScript);
    }
    if (!props.injectScript.empty()) {
        __injectScript(window);
    }

    if (!center) {
        move(window, props.x, props.y);
    } else {
        Position middle = __getCenterPos(window, true);
        move(window, middle.x, middle.y);
    }

    if (props.hidden) {
        hide(window);
    }
    if (props.maximize) {
        maximize(window);
    }
    if (props.fullScreen) {
        setFullScreen(window);
    }
    if (!props.icon.empty() && setIcon(window, props.icon) != errors::CE_ST_OK) {
        debug::log(debug::WARNING, errors::makeErrorMsg(errors::CE_RS_UNBLDRE, props.icon));
    }
    if (props.alwaysOnTop) {
        native.setAlwaysOnTop(true);
    }
    if (props.borderless) {
        native.setBorderless(true);
    }
    if (props.skipTaskbar) {
        native.setSkipTaskbar(true);
    }
    native.navigate(props.url);
    if (!props.hidden) {
        native.show();
    }
}

// The orderly exit closes the window first, so that its state is saved.
void __closeOnMainThread() {
    // Without a window there is nothing to wait for, so the main thread is not troubled. The
    // window may still go between this test and the task, which is why __closeWindow tests again.
    if (!windowExists) {
        return;
    }
    if (!mainthread::runSyncFor([] { __closeWindow(); }, kCloseWait)) {
        debug::log(debug::WARNING, "The window did not close in time; the runtime ends anyway.");
    }
}

} // namespace

// Installs a back end, or NoWindow for a null pointer. The flag must be set first, since the move
// on the next line leaves `next` empty. The former back end is destroyed here, and references that
// backend() gave out earlier end with it.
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

Backend& Window::native() const {
    return owned ? *owned : backend();
}

Window* findWindow(const std::string& id) {
    auto& windows = registry();
    auto found = windows.find(id);
    return found != windows.end() ? found->second.get() : nullptr;
}

Window& mainWindow() {
    return *registry().at(kMainWindowId);
}

std::vector<Window*> openWindows() {
    std::vector<Window*> open;
    if (windowExists) {
        open.push_back(&mainWindow());
    }
    for (const auto& id : madeOrder) {
        if (Window* window = findWindow(id); window && window->open) {
            open.push_back(window);
        }
    }
    return open;
}

void dispatchFor(const Window& window, const std::string& event, json data, const char* key) {
    if (window.isMain()) {
        events::dispatch(event, std::move(data));
        return;
    }
    if (!data.is_object()) {
        json wrapped = json::object();
        if (*key) {
            wrapped[key] = std::move(data);
        }
        data = std::move(wrapped);
    }
    data["windowId"] = window.id;
    events::dispatch(event, std::move(data));
}

void setWindowGlobals(WindowScriptSource source) {
    windowGlobalsSource = std::move(source);
}

std::string __stateFileOf(const Window& window) {
    return window.isMain() ? kStateFile : "/.tmp/window_state." + window.id + ".config.json";
}

bool __loadSavedWindowProps() {
    return loadState(mainWindow());
}

void __saveWindowProps() {
    saveState(mainWindow());
}

bool __createWindow() {
    Window& main = mainWindow();
    savedState = windowProps.useSavedState && __loadSavedWindowProps();
    main.savedState = savedState;
    if (!backend().create(engineOptionsOf(main), slotsOf(main))) {
        return false;
    }
    windowExists = true;
    main.open = true;
    arrange(main, __globalsScript, !savedState && windowProps.center);
    return true;
}

namespace {

// Window ids name files (the saved state) and appear in events: short, and of a few characters.
bool isValidWindowId(const std::string& id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

// The configuration's entry for a window id (null when there is none).
json configuredWindow(const std::string& id) {
    json windows = settings::getOptionForCurrentMode("windows");
    if (!windows.is_object() || !windows.contains(id)) {
        return nullptr;
    }
    const json& entry = windows[id];
    if (!entry.is_object()) {
        debug::log(debug::WARNING,
                   "Configuration key windows." + id + " is not an object; it is ignored.");
        return nullptr;
    }
    return entry;
}

// What a window's page address may be: a path of the application, or an address the navigation
// rules let its window show. `resolved` is the whole address.
bool resolveUrl(const std::string& url, const WindowOptions& rules, std::string& resolved) {
    std::string base = settings::originOf(windowProps.url);
    if (url.empty()) {
        resolved = windowProps.url;
        return true;
    }
    if (url[0] == '/' && url.rfind("//", 0) != 0) {
        if (base.empty()) {
            return false;
        }
        resolved = base + url;
        return true;
    }
    std::string origin = settings::originOf(url);
    if (origin.empty()) {
        return false;
    }
    const auto& allowed = rules.navigationAllowList;
    if (settings::isAppOrigin(url) || origin == base || rules.navigationPolicy == navigationAllow ||
        std::find(allowed.begin(), allowed.end(), origin) != allowed.end()) {
        resolved = url;
        return true;
    }
    return false;
}

} // namespace

errors::StatusCode createWindow(const json& request,
                                std::shared_ptr<const permission::MethodSet> openerMethods,
                                std::string& id) {
    retired.clear();
    auto text = [&](const char* key, const json& from) -> std::string {
        return from.is_object() && from.contains(key) && from[key].is_string()
                   ? from[key].get<std::string>()
                   : std::string();
    };
    id = text("id", request);
    bool named = !id.empty();
    if (named && !isValidWindowId(id)) {
        return errors::CE_RT_NATRTER;
    }
    if (!windowExists) {
        id = named ? id : "";
        return errors::CE_WI_UNBCRWI;
    }
    if (!named) {
        do {
            id = "window-" + std::to_string(nextWindowNumber++);
        } while (findWindow(id));
    }
    if (findWindow(id)) {
        return errors::CE_WI_WINEXST;
    }
    json configured = configuredWindow(id);
    std::string where = configured.is_null() ? "window.create" : "windows." + id;

    // A new window starts from the main window's options, less those that place the main
    // window or decide its end, then its configured entry, then what the call gives.
    json options = mainOptions.is_object() ? mainOptions : json::object();
    for (const char* key : {"x", "y", "center", "url", "exitProcessOnClose", "useSavedState",
                            "maximize", "fullScreen", "hidden"}) {
        options.erase(key);
    }
    static const char* const kNotOptions[] = {
        "id", "parent", "modal", "webProcess", "nativeAllowList", "nativeBlockList", "windowId"};
    bool placed = false;
    for (const json* layer : {static_cast<const json*>(&configured), &request}) {
        if (!layer->is_object()) {
            continue;
        }
        for (const auto& [key, value] : layer->items()) {
            if (std::find(std::begin(kNotOptions), std::end(kNotOptions), key) ==
                std::end(kNotOptions)) {
                options[key] = value;
                placed = placed || key == "x" || key == "y";
            }
        }
    }
    auto member = [&](const char* key) -> json {
        if (request.is_object() && request.contains(key) && !request[key].is_null()) {
            return request[key];
        }
        return configured.is_object() && configured.contains(key) ? configured[key] : json();
    };

    auto window = std::make_unique<Window>();
    window->id = id;
    window->props = __readOptions(options, where);
    // Its page gets its own token only from the window itself.
    window->props.injectGlobals = true;
    std::string url = text("url", request).empty() ? text("url", configured) : text("url", request);
    if (!resolveUrl(url, window->props, window->props.url)) {
        id = url;
        return errors::CE_WI_UNBCRWI;
    }
    json parent = member("parent");
    if (parent.is_string()) {
        Window* above = findWindow(parent.get<std::string>());
        if (!above || !above->open) {
            id = parent.get<std::string>();
            return errors::CE_WI_NOWINID;
        }
        window->parent = above->id;
        window->modal = member("modal") == true;
    }
    window->ownProcess = member("webProcess") == "own";
    if (!configured.is_null() &&
        (configured.contains("nativeAllowList") || configured.contains("nativeBlockList"))) {
        // The configuration alone gives a window more or fewer methods than its opener has.
        window->methods = std::make_shared<const permission::MethodSet>(permission::readMethodSet(
            configured.value("nativeAllowList", json()),
            configured.value("nativeBlockList", json()), "windows." + id));
    } else {
        window->methods = std::move(openerMethods);
    }
    window->savedState = keepsState(*window) && loadState(*window);

    window->owned = backend().makeWindow();
    if (!window->owned || !window->owned->create(engineOptionsOf(*window), slotsOf(*window))) {
        return errors::CE_WI_UNBCRWI;
    }
    Window& made = *window;
    registry()[id] = std::move(window);
    madeOrder.push_back(id);
    made.open = true;
    if (!made.parent.empty()) {
        made.native().setParent(findWindow(made.parent)->native(), made.modal);
    }
    std::string token = authbasic::issueWindowToken(id, made.methods);
    arrange(
        made, [&] { return windowGlobalsSource ? windowGlobalsSource(id, token) : std::string(); },
        !made.savedState && (made.props.center || !placed));
    events::dispatch("windowCreate", {{"windowId", id}, {"url", made.props.url}});
    return errors::CE_ST_OK;
}

void closeWindow(Window& window) {
    if (window.isMain()) {
        app::exit(0);
    }
    if (!window.open) {
        return;
    }
    // The windows that stay above it close first.
    for (Window* other : openWindows()) {
        if (other->parent == window.id) {
            closeWindow(*other);
        }
    }
    window.open = false;
    if (keepsState(window)) {
        saveState(window);
    }
    authbasic::revokeWindowToken(window.id);
    window.native().close();
    std::string id = window.id;
    auto& windows = registry();
    auto found = windows.find(id);
    retired.push_back(std::move(found->second->owned));
    windows.erase(found);
    madeOrder.erase(std::remove(madeOrder.begin(), madeOrder.end(), id), madeOrder.end());
    events::dispatch("windowClosed", {{"windowId", id}});
}

// The same name is spelled out inside kPageErrorScript below; the two must change together, or the
// messages of the page reach no handler.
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

// Wraps the globals in a test of the page's origin: for the origins a and b the script starts with
// if(["a","b"].indexOf(location.origin)>=0){ and ends with a closing brace. dump() writes the list
// as JSON, which JavaScript reads as an array, with quotes inside an origin escaped. Without
// origins there is no test, and the globals go to whatever page is shown.
std::string __injectedGlobals(const std::string& globals, const std::vector<std::string>& origins) {
    if (origins.empty()) {
        return globals;
    }
    return "if(" + json(origins).dump() + ".indexOf(location.origin)>=0){" + globals + "}";
}

// Without origins the script goes unguarded to whatever page is shown. Otherwise the guard takes a
// line of its own, so a line number that the page reports for the script is one higher than in
// `js`.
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
    for (Window* window : openWindows()) {
        window->native().reload();
    }
}

bool init(const json& options, ScriptSource globals) {
    globalsSource = std::move(globals);
    mainOptions = options.is_object() ? options : json::object();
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
    mainWindow().open = false;
    return !blank;
}

std::optional<Blank> blankWindow() {
    return blank;
}

// Closes the window and ends the process with `code`. Without a window it returns, and the caller
// goes on running.
void _close(int code) {
    if (!windowExists) {
        return;
    }
    __closeOnMainThread();
    // std::quick_exit runs no static destructors and no atexit handlers, and buffered output may
    // be lost with them, so the streams are flushed first.
    std::fflush(nullptr);
    std::quick_exit(code);
}

bool isSavedStateLoaded() {
    return savedState;
}

// A live reference, not a copy: its size is the one last read or set, so after the user resized
// the window only getSize brings it up to date.
const WindowOptions& getWindowProps() {
    return windowProps;
}

void __reset() {
    for (const auto& id : madeOrder) {
        authbasic::revokeWindowToken(id);
    }
    auto& windows = registry();
    for (auto entry = windows.begin(); entry != windows.end();) {
        entry = entry->first == kMainWindowId ? std::next(entry) : windows.erase(entry);
    }
    madeOrder.clear();
    retired.clear();
    nextWindowNumber = 1;
    blank.reset();
    Window& main = mainWindow();
    main.props = WindowOptions{};
    main.open = false;
    main.savedState = false;
    main.menu.clear();
    mainOptions = json::object();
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
    focus(mainWindow());
}

void show() {
    show(mainWindow());
}

void hide() {
    hide(mainWindow());
}

void maximize() {
    maximize(mainWindow());
}

void unmaximize() {
    unmaximize(mainWindow());
}

bool isMaximized() {
    return backend().isMaximized();
}

void setFullScreen() {
    setFullScreen(mainWindow());
}

void exitFullScreen() {
    exitFullScreen(mainWindow());
}

bool isFullScreen() {
    return backend().isFullScreen();
}

SizeOptions getSize() {
    return getSize(mainWindow());
}

Position getPosition() {
    return getPosition(mainWindow());
}

void move(int x, int y) {
    move(mainWindow(), x, y);
}

Position __getCenterPos(bool useConfiguredSize) {
    return __getCenterPos(mainWindow(), useConfiguredSize);
}

double __getScaleFactor() {
    return scaleFactorOf(mainWindow());
}

void setSize(const SizeOptions& size) {
    setSize(mainWindow(), size);
}

errors::StatusCode setIcon(const std::string& path) {
    return setIcon(mainWindow(), path);
}

void focus(Window& window) {
    window.native().focus();
}

void show(Window& window) {
    if (!window.native().isVisible()) {
        window.native().show();
        handlers::windowStateChange(window, stateShow);
    }
}

void hide(Window& window) {
    if (window.native().isVisible()) {
        window.native().hide();
        handlers::windowStateChange(window, stateHide);
    }
}

void maximize(Window& window) {
    if (!window.native().isMaximized()) {
        window.native().maximize();
    }
}

void unmaximize(Window& window) {
    if (window.native().isMaximized()) {
        window.native().unmaximize();
    }
}

void setFullScreen(Window& window) {
    if (!window.native().isFullScreen()) {
        window.native().setFullScreen();
    }
}

void exitFullScreen(Window& window) {
    if (window.native().isFullScreen()) {
        window.native().exitFullScreen();
    }
}

SizeOptions getSize(Window& window) {
    Frame frame = window.native().getFrame();
    int width = frame.width;
    int height = frame.height;
    if (window.props.useLogicalPixels) {
        double factor = scaleFactorOf(window);
        width = static_cast<int>(width / factor);
        height = static_cast<int>(height / factor);
    }
    window.props.sizeOptions.width = width;
    window.props.sizeOptions.height = height;
    return window.props.sizeOptions;
}

Position getPosition(Window& window) {
    Frame frame = window.native().getFrame();
    return {frame.x, frame.y};
}

void move(Window& window, int x, int y) {
    window.native().move(x, y);
}

Position __getCenterPos(Window& window, bool useConfiguredSize) {
    DisplaySize display = window.native().getDisplaySize();
    SizeOptions size = useConfiguredSize ? window.props.sizeOptions : getSize(window);
    return {(display.width - size.width) / 2, (display.height - size.height) / 2};
}

void setSize(Window& window, const SizeOptions& size) {
    window.props.sizeOptions = size;
    applySize(window, size);
}

errors::StatusCode setIcon(Window& window, const std::string& path) {
    auto file = resources::getFile(path, {-1, kMaxIconBytes + 1});
    if (file.status != errors::CE_ST_OK) {
        return file.status;
    }
    if (file.size > kMaxIconBytes || !window.native().setIcon(file.data)) {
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

void pageNeverShown(const std::string& why) {
    if (blank || !windowExists) {
        return;
    }
    const RendererStep* next = __nextRendererStep();
    std::string tried;
    for (const RendererStep& step : rendererSteps()) {
        if (const char* value = std::getenv(step.variable)) {
            tried += (tried.empty() ? "" : " and ") + std::string(step.variable) + "=" + value;
        }
    }
    std::string what = "The window's page was never shown: " + why;
    if (next) {
        debug::log(debug::ERROR, what + ". The runtime starts again with " + next->what + " (" +
                                     next->variable + "=" + next->value +
                                     "), which WebKit reads only when a process starts.");
        blank = Blank{what, next};
    } else {
        what += tried.empty() ? "." : ", also with " + tried + ".";
        debug::log(debug::ERROR, what + " The window mode failed.");
        blank = Blank{what, nullptr};
    }
    // The window goes without saving its place: it was never shown as it is.
    windowExists = false;
    mainWindow().open = false;
    backend().close();
}

void windowStateChange(int code) {
    windowStateChange(mainWindow(), code);
}

void windowStateChange(Window& window, int code) {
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
        if (!window.props.exitProcessOnClose && settings::isOptionSet("enableServer") &&
            permission::hasAPIAccess()) {
            dispatchFor(window, "windowClose", nullptr);
            return;
        }
        // Only the main window's close ends the application; another closes alone.
        if (!window.isMain()) {
            return closeWindow(window);
        }
        app::exit(0);
    }
    if (code >= stateFocus && code <= stateMaximize) {
        dispatchFor(window, names[code], nullptr);
    } else if (code == stateReopen) {
        focus(window);
    }
}

bool decideNewWindowPolicy(const std::string& url) {
    return decideNewWindowPolicy(mainWindow(), url);
}

bool decideNewWindowPolicy(Window& window, const std::string& url) {
    switch (window.props.newWindowPolicy) {
    case newWindowCustom:
        dispatchFor(window, "newWindowRequest", url, "url");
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
    case newWindowWindow: {
        // A page of another origin goes where the navigation rules send it; what the window
        // may show opens in a window of the runtime with the methods of the page that asked.
        if (!settings::isAppOrigin(url) && decideNavigationPolicy(window, url)) {
            return true;
        }
        std::string id;
        auto status = createWindow({{"url", url}}, window.methods, id);
        if (status != errors::CE_ST_OK) {
            debug::log(debug::WARNING, errors::makeErrorMsg(status, id.empty() ? url : id));
        }
        return true;
    }
    default:
        return false;
    }
}

bool decideNavigationPolicy(const std::string& url) {
    return decideNavigationPolicy(mainWindow(), url);
}

bool decideNavigationPolicy(const Window& window, const std::string& url) {
    const WindowOptions& props = window.props;
    if (props.navigationPolicy != navigationBrowser) {
        return false;
    }
    // A blob: address carries the origin of the page that made it.
    std::string address = url.rfind("blob:", 0) == 0 ? url.substr(5) : url;
    std::string origin = settings::originOf(address);
    const auto& allowed = props.navigationAllowList;
    if (url.rfind("about:", 0) == 0 || settings::isAppOrigin(address) ||
        (!origin.empty() && (origin == settings::originOf(props.url) ||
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
    // The strictest answer wins for a request that names several permissions: one that is allowed
    // and one to be asked about give ask, and a single denied one denies the whole request.
    int answer = permissionAllow;
    for (const auto& name : permissions) {
        auto remembered = permissionsAnswered.find(name);
        auto configured = windowProps.permissions.find(name);
        // What the user answered in this run goes before the configuration, and a permission found
        // in neither is denied.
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
    // For an empty list the loop leaves `answer` at allow, so that case is turned into a denial.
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
    // Any state but "progress" is the end of the download and becomes the `status` of the event;
    // `error` is there only when it has a text.
    json end = {{"url", report.url}, {"path", report.path}, {"status", report.state}};
    if (!report.error.empty()) {
        end["error"] = report.error;
    }
    events::dispatch("downloadEnd", end);
}

// Remembers one answer under each name of the request. It is kept by name, not by address, and
// decidePermission finds it the next time instead of asking again.
void permissionAnswered(const std::vector<std::string>& permissions, bool allowed) {
    for (const auto& name : permissions) {
        permissionsAnswered[name] = allowed;
    }
}

} // namespace handlers

} // namespace window
