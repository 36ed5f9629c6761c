#pragma once

#include "core/errors.h"
#include "kit/method_table.h"
#include "kit/permission.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Window mode: the one main window of the process with its web view, its options, its saved
// geometry, its events, its menu bar and the `window.*` native methods.
namespace window {

// Sizes in pixels; -1 means "not set" (no limit for the minimum and maximum).
struct SizeOptions {
    int width = -1;
    int height = -1;
    int minWidth = -1;
    int minHeight = -1;
    int maxWidth = -1;
    int maxHeight = -1;
    bool resizable = true;
};

enum NewWindowPolicy : int {
    newWindowDefault = 0,
    newWindowBrowser = 1,
    newWindowCustom = 2,
    // A page of the application opens in a window of the runtime.
    newWindowWindow = 3,
};
// What a page's request for a permission (geolocation, camera, ...) gets.
enum PermissionAnswer : int { permissionDeny = 0, permissionAllow = 1, permissionAsk = 2 };

// Where a download the page starts is saved: asked with the save dialog, into the user's
// download folder under a name not taken yet, or nowhere.
enum DownloadPolicy : int { downloadAsk = 0, downloadFolder = 1, downloadDeny = 2 };

// Where a download stands, as the engine reports it.
struct DownloadReport {
    std::string url;
    std::string path;      // empty until a place was chosen
    uint64_t received = 0; // bytes
    uint64_t total = 0;    // 0 when the server did not say
    // "progress", then one of "completed", "failed", "cancelled".
    std::string state;
    std::string error;
};

// The name a download is saved under in a folder whose file system takes names of at most
// `limit` bytes: `name` when it fits, else its stem cut short on a character boundary and its
// extension kept (an extension that would leave the stem less than half the limit counts as
// part of the stem). `copy` > 0 gives "stem (copy).ext", within the limit too.
std::string downloadName(const std::string& name, size_t limit, int copy = 0);

// Where a page of another origin that the window's page navigates to is shown.
enum NavigationPolicy : int { navigationAllow = 0, navigationBrowser = 1 };

// Every option of the main window, named by its configuration key.
struct WindowOptions {
    SizeOptions sizeOptions;
    bool fullScreen = false;
    bool alwaysOnTop = false;
    bool enableInspector = false;
    bool openInspectorOnStartup = true;
    bool borderless = false;
    bool maximize = false;
    bool hidden = false;
    bool center = false;
    bool transparent = false;
    bool exitProcessOnClose = true;
    bool useSavedState = true;
    bool injectGlobals = false;
    bool injectClientLibrary = false;
    bool useLogicalPixels = false;
    bool skipTaskbar = false;
    bool emitDropEvents = false;
    std::string webviewArgs;
    std::string title = "Corvanejs";
    std::string url;
    std::string icon;
    std::string extendUserAgentWith;
    std::string injectScript;
    int x = 0;
    int y = 0;
    int newWindowPolicy = newWindowDefault;
    int navigationPolicy = navigationAllow;
    // Origins ("https://login.example.com") the window still shows under the browser policy.
    std::vector<std::string> navigationAllowList;
    // Each permission's answer by name ("geolocation", "camera", ...); absent ones are denied.
    std::map<std::string, int> permissions;
    int downloadPolicy = downloadAsk;
    bool zoomKeys = true;
    // Seconds the page of the main window may take to paint first, while the window is shown;
    // 0 watches only for renderers that end before.
    int firstPaintTimeout = 30;
};

// The permissions a page may request, by their configuration names, and what each lets it do
// (as the question to the user says it).
const std::map<std::string, std::string>& permissionNames();

// Window state codes the engine reports.
enum StateCode : int {
    stateCloseRequested = 0,
    stateFocus = 1,
    stateBlur = 2,
    stateFullScreenEnter = 3,
    stateFullScreenExit = 4,
    stateMinimize = 5,
    stateRestore = 6,
    stateShow = 7,
    stateHide = 8,
    stateMaximize = 9,
    stateReopen = 10,
};

// One item of the menu bar. A record lives as long as the menu that holds it.
struct WindowMenuItem {
    // The window whose menu bar holds the item.
    std::string windowId;
    std::string id;
    std::string text;
    bool isDisabled = false;
    bool isChecked = false;
    std::string action = "menuCallback:";
    std::string shortcut;
    void (*callback)(const WindowMenuItem& item) = nullptr;
};

// A menu as the back end builds it: items in order, each a separator or a record with an
// optional submenu.
struct MenuNode {
    bool separator = false;
    std::shared_ptr<WindowMenuItem> item; // null for a separator
    bool hasSubmenu = false;
    std::vector<MenuNode> submenu;
};
using Menu = std::vector<MenuNode>;

struct Frame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What the engine reports, installed once before the window is shown. Called on the main thread.
struct Slots {
    std::function<void(int code)> windowStateChange;
    // True when the request was handled and the navigation must not happen.
    std::function<bool(const std::string& url)> handleNewWindow;
    // Any request for a new window (a link, or window.open from script), before handleNewWindow:
    // true when it was handled (a window of the runtime opened, or the desktop's browser).
    std::function<bool(const std::string& url)> openWindow;
    // A page for the main frame arrived from `url` (redirects followed): true when the window
    // must not show it and stays on the page it shows.
    std::function<bool(const std::string& url)> handleNavigation;
    // The page at `url` requests `permissions` (names of permissionNames, all needed at once):
    // a PermissionAnswer. After asking, the engine reports the user's answer to
    // permissionAnswered.
    std::function<int(const std::vector<std::string>& permissions, const std::string& url)>
        decidePermission;
    std::function<void(const std::vector<std::string>& permissions, bool allowed)>
        permissionAnswered;
    std::function<void(const DownloadReport& report)> download;
    std::function<void(const std::vector<std::string>& paths)> filesDropped;
    // The page's renderer died (`reason`) and the engine reloads `url`; called again with
    // `reloaded` true once that page has finished loading.
    std::function<void(const std::string& reason, const std::string& url, bool reloaded)>
        rendererRestart;
    // The window was moved or resized (by the user, the window manager or a call): its frame.
    std::function<void(const Frame& frame)> frameChanged;
    // What the page's console hook (kPageErrorScript) posted: an uncaught error, an unhandled
    // rejection or a console.error, as text.
    std::function<void(const std::string& text)> pageError;
    // The page was never shown: its renderer ended before it first painted, or it did not paint
    // in time (`why`). Reported once, and only with EngineOptions::watchFirstPaint.
    std::function<void(const std::string& why)> blank;
};

struct EngineOptions {
    bool debug = false;
    bool openInspectorOnStartup = false;
    bool transparent = false;
    std::string webviewArgs;
    bool emitDropEvents = false;
    // Receive the page's messages to kPageMessageHandler and hand them to Slots::pageError.
    bool forwardPageErrors = false;
    // The origins ("http://127.0.0.1:8080") whose top frames run the scripts of addUserScript
    // and may post page errors; every page when empty (no server, so no token to keep).
    std::vector<std::string> appOrigins;
    int downloadPolicy = downloadAsk;
    // The user's download folder: where the save dialog starts, and where downloadFolder saves.
    std::string downloadFolder;
    // The page's context menu keeps its reload and inspector entries (a packed application's
    // does not, unless it enables the inspector).
    bool developmentMenu = true;
    // Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the page.
    bool zoomKeys = true;
    // The first paint of the page is watched (the main window only): a renderer that ends
    // before it, or no paint within this many seconds while the window is shown (0: no time
    // limit), is reported through Slots::blank.
    bool watchFirstPaint = false;
    int firstPaintTimeout = 30;
    // Driven by WebDriver (--automation): the web view is one a WebDriver session may control,
    // and the window loads its page and shows itself only once the session asks for it.
    bool automation = false;
    // The name and version the session reports to the driver.
    std::string automationName;
    std::string automationVersion;
    // The main window: its end ends the event loop, and a download that names no web view yet
    // is its.
    bool primary = true;
    // A window made by makeWindow: its page runs in the main window's web process, not one of
    // its own.
    bool sharedProcess = true;
};

// The name pages post their errors to (window.webkit.messageHandlers.NAME), and the script,
// injected at the start of every page, that posts them.
extern const char* const kPageMessageHandler;
extern const char* const kPageErrorScript;

struct DisplaySize {
    int width = 0;
    int height = 0;
};

// The platform's main window and its web view. Every member is called on the main thread, and
// only after create() succeeded (except create itself).
class Backend {
public:
    virtual ~Backend() = default;

    // The engine: makes the window (not shown yet) and its web view. False, with nothing made,
    // when no window can be created (no display, no web view).
    virtual bool create(const EngineOptions& options, Slots slots) = 0;
    // Runs the window's event loop until the window is closed.
    virtual void run() = 0;
    // Destroys the window and ends the event loop.
    virtual void close() = 0;
    // A script that runs at the start of every page of the main frame of the application's
    // origins (EngineOptions::appOrigins), in the order added.
    virtual void addUserScript(const std::string& js) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string getTitle() = 0;
    // The current user agent, one space and `suffix`.
    virtual void extendUserAgent(const std::string& suffix) = 0;
    // Resizability, then the limits of each pair that is not both -1, then the size when width
    // and height are not both -1 (the window is then centred). Sizes are already checked.
    virtual void setSize(const SizeOptions& size) = 0;
    virtual void navigate(const std::string& url) = 0;
    // Loads the current page again, from the server rather than from a cache.
    virtual void reload() = 0;

    // The window. Positions are the top-left corner, origin at the top-left of the main display.
    virtual Frame getFrame() = 0;
    virtual void move(int x, int y) = 0;
    virtual DisplaySize getDisplaySize() = 0;
    virtual double getScaleFactor() = 0;
    virtual bool isVisible() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual bool isMaximized() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual bool isMinimized() = 0;
    virtual void setFullScreen() = 0;
    virtual void exitFullScreen() = 0;
    virtual bool isFullScreen() = 0;
    virtual void focus() = 0;
    // `image` holds the bytes of an image file. False when they are not an image.
    virtual bool setIcon(const std::string& image) = 0;
    virtual void setBorderless(bool borderless) = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    virtual void setSkipTaskbar(bool skip) = 0;
    virtual void beginDrag() = 0;
    // A PNG of the web view's visible content written to `path`, waiting at most one second.
    virtual bool snapshot(const std::string& path) = 0;
    // Replaces the menu bar; an empty menu removes it.
    virtual void setMainMenu(const Menu& menu) = 0;
    // Starts the print dialog for the page and returns without waiting for it.
    virtual void print() = 0;
    // Start-up, before any window or dialog exists: the name the desktop knows the application
    // by (the window's class, which a desktop file's StartupWMClass names).
    virtual void setApplicationId(const std::string& id) { (void)id; }

    // Another window of the same toolkit, to be made with create (which may share this window's
    // web process, EngineOptions::sharedProcess). Null when the toolkit makes no more windows.
    virtual std::unique_ptr<Backend> makeWindow() { return nullptr; }
    // The window stays above `parent` (transient for it); `modal`: the parent takes no input
    // while this window is open.
    virtual void setParent(Backend& parent, bool modal) {
        (void)parent;
        (void)modal;
    }
    // The address of the page the web view shows ("" before it shows one).
    virtual std::string getUrl() { return ""; }
    // Whether the window has the keyboard focus.
    virtual bool isFocused() { return false; }
};

// The id of the window that start-up makes, which a call without `windowId` from a page of no
// other window (an extension, a page in a browser) means.
inline constexpr const char* kMainWindowId = "main";

// A window of the process: the main window, or one that a page or the configuration opened.
// Main thread only.
struct Window {
    std::string id;
    WindowOptions props;
    // Every window but the main one, whose back end is the installed one.
    std::unique_ptr<Backend> owned;
    // The window it stays above ("" for none).
    std::string parent;
    bool modal = false;
    // Its page runs in a web process of its own.
    bool ownProcess = false;
    // The saved geometry was applied when it was made.
    bool savedState = false;
    // The records of its menu bar.
    Menu menu;
    // Whether it was made and is not closed yet.
    bool open = false;
    // The frame last reported, for the move and resize events.
    Frame frame;
    // The methods its pages may call (null: the application's lists).
    std::shared_ptr<const permission::MethodSet> methods;

    bool isMain() const { return id == kMainWindowId; }
    Backend& native() const;
};

// Main thread. The window with that id, open or not yet made (main); null for no such window.
Window* findWindow(const std::string& id);
Window& mainWindow();
// Main thread. The open windows, the main one first, then in the order they were made.
std::vector<Window*> openWindows();

// Sends `event` about `window` to every page and extension: the main window's with `data` as it
// is; another window's with "windowId" added to an object, or in an object {windowId, KEY: data}
// (`key` "" for null data: {windowId} alone).
void dispatchFor(const Window& window, const std::string& event, nlohmann::json data,
                 const char* key = "");

// Main thread. Opens a window. `request` holds the window options (the keys of modes.window),
// `url`, an optional `id`, `parent`, `modal` and `webProcess` ("shared" or "own"); an id of the
// configuration's `windows` starts from that entry (and its own method lists). `openerMethods`:
// the methods of the page that asked, which a window of no configured entry is given. CE_ST_OK
// and the window's id in `id`; else the status, with its detail in `id`.
errors::StatusCode createWindow(const nlohmann::json& request,
                                std::shared_ptr<const permission::MethodSet> openerMethods,
                                std::string& id);
// Main thread. Closes a window other than the main one (and those that stay above it): its state
// saved, its token revoked, windowClosed sent. The main window's close ends the application.
void closeWindow(Window& window);

// Start-up, before init: what writes the client globals of a window other than the main one,
// for its page's own token.
using WindowScriptSource =
    std::function<std::string(const std::string& windowId, const std::string& token)>;
void setWindowGlobals(WindowScriptSource source);

// Start-up, main thread, before a window exists (tests: while no call runs). Without a back end
// installed, no window can be created.
void setBackend(std::unique_ptr<Backend> backend);
Backend& backend();
// False in a build without a window system (nothing installed).
bool hasBackend();

// The client globals script, which start-up knows how to write; the window injects what it
// returns. Without one, no globals are injected.
using ScriptSource = std::function<std::string()>;

// Main thread. Reads the options, creates the window, runs its event loop until the window
// closes; false when no window or web view could be created (no display).
bool init(const nlohmann::json& options, ScriptSource globals = {});

// Any thread. Saves the window state when configured, closes the window on the main thread and
// ends the process with `code`. Nothing when no window exists.
void _close(int code);

// Start-up, before init: the window is for a WebDriver session (--automation); it opens only
// when the session asks for it. `version` is what the session reports.
void setAutomation(bool on, const std::string& version);

// Start-up, before init: the window of the development loop. The globals are injected into every
// page (a reload keeps its access token), and the page's errors reach the log.
void setDevelopment(bool on);

// Main thread. Loads the window's page again (nothing without a window).
void reload();

// The globals script as the window injects it: run only in pages of the application's origins
// (settings::getAppOrigins), where that list is known.
std::string __injectedGlobals(const std::string& globals, const std::vector<std::string>& origins);
// Any script as the window injects it: where the list is known, it stops at once in a page of
// another origin, before anything of it runs.
std::string __forAppPages(const std::string& js, const std::vector<std::string>& origins);

// Any thread: whether a saved window geometry was applied at start.
bool isSavedStateLoaded();

// Main thread: the options in force (tests, and the modules that need the window's state).
const WindowOptions& getWindowProps();

// The window operations, main thread, once the window exists.
// Main thread: whether the window is there (made, and not closed yet).
bool exists();
void focus();
void show();
void hide();
void maximize();
void unmaximize();
bool isMaximized();
void setFullScreen();
void exitFullScreen();
bool isFullScreen();
SizeOptions getSize();
struct Position {
    int x = 0;
    int y = 0;
};
Position getPosition();
void move(int x, int y);
Position __getCenterPos(bool useConfiguredSize);
double __getScaleFactor();
void setBorderless(bool borderless);
void setSkipTaskbar(bool skip);
void setBadge(int count);
void beginDragNative();
bool snapshot(const std::string& path);
void setMainMenu(const nlohmann::json& menu);
// Records `size` (checked with __invalidSizeField first) as the window's size and applies it with
// the logical-pixel rule.
void setSize(const SizeOptions& size);
// The icon, a file of the application's resources: CE_ST_OK; the resource's status when it cannot
// be read; CE_RS_UNBLDRE when it is larger than any icon needs or not an image.
errors::StatusCode setIcon(const std::string& path);

// The same operations on one window.
void focus(Window& window);
void show(Window& window);
void hide(Window& window);
void maximize(Window& window);
void unmaximize(Window& window);
void setFullScreen(Window& window);
void exitFullScreen(Window& window);
SizeOptions getSize(Window& window);
Position getPosition(Window& window);
void move(Window& window, int x, int y);
Position __getCenterPos(Window& window, bool useConfiguredSize);
void setSize(Window& window, const SizeOptions& size);
errors::StatusCode setIcon(Window& window, const std::string& path);
void setMainMenu(Window& window, const nlohmann::json& menu);

// The pieces of start-up and shutdown, exposed for tests.
// A size field is -1 (not set) or within what a window can be; `lowest` is 0 for the minimum
// sizes and 1 for the others.
bool __isValidSize(long long value, int lowest);
// The first field of `size` that is out of range, or whose minimum exceeds its maximum; null
// when there is none.
const char* __invalidSizeField(const SizeOptions& size);
// `where` names the options in log lines about values that cannot be used.
WindowOptions __readOptions(const nlohmann::json& options,
                            const std::string& where = "modes.window");
SizeOptions __jsonToSizeOptions(const nlohmann::json& json, bool useDefaultRect);
nlohmann::json __sizeOptionsToJson(const SizeOptions& size);
bool __createWindow();
bool __loadSavedWindowProps();
void __saveWindowProps();
// The state file of a window: the main window's is .tmp/window_state.config.json.
std::string __stateFileOf(const Window& window);
Menu __createMenu(const nlohmann::json& menu);
void __handleMainMenuItem(const WindowMenuItem& item);
// Tests: forget the window and its options, as a new process would.
void __reset();
// Part of __reset: lets go of the records of the menu bar.
void __forgetMainMenu();

namespace handlers {
// Main thread: the main window's page was never shown; its window closes, and init returns false
// (blankWindow() says why, and what to start again with).
void pageNeverShown(const std::string& why);
void windowStateChange(int code);
bool decideNewWindowPolicy(const std::string& url);
bool decideNavigationPolicy(const std::string& url);
void windowStateChange(Window& window, int code);
bool decideNewWindowPolicy(Window& window, const std::string& url);
bool decideNavigationPolicy(const Window& window, const std::string& url);
int decidePermission(const std::vector<std::string>& permissions, const std::string& url);
void permissionAnswered(const std::vector<std::string>& permissions, bool allowed);
void download(const DownloadReport& report);
} // namespace handlers

const kit::MethodTable& methods();

namespace controllers {
// The methods that act on one window get the window the call names (its windowId, or the
// caller's own), once the caller may act on it.
nlohmann::json setTitle(const kit::Call& call, Window& window);
nlohmann::json getTitle(const kit::Call& call, Window& window);
nlohmann::json maximize(const kit::Call& call, Window& window);
nlohmann::json isMaximized(const kit::Call& call, Window& window);
nlohmann::json unmaximize(const kit::Call& call, Window& window);
nlohmann::json minimize(const kit::Call& call, Window& window);
nlohmann::json unminimize(const kit::Call& call, Window& window);
nlohmann::json isMinimized(const kit::Call& call, Window& window);
nlohmann::json isVisible(const kit::Call& call, Window& window);
nlohmann::json show(const kit::Call& call, Window& window);
nlohmann::json hide(const kit::Call& call, Window& window);
nlohmann::json isFullScreen(const kit::Call& call, Window& window);
nlohmann::json setFullScreen(const kit::Call& call, Window& window);
nlohmann::json exitFullScreen(const kit::Call& call, Window& window);
nlohmann::json focus(const kit::Call& call, Window& window);
nlohmann::json setIcon(const kit::Call& call, Window& window);
nlohmann::json setBadge(const kit::Call& call, Window& window);
nlohmann::json move(const kit::Call& call, Window& window);
nlohmann::json beginDrag(const kit::Call& call, Window& window);
nlohmann::json center(const kit::Call& call, Window& window);
nlohmann::json setSize(const kit::Call& call, Window& window);
nlohmann::json getSize(const kit::Call& call, Window& window);
nlohmann::json getPosition(const kit::Call& call, Window& window);
nlohmann::json setAlwaysOnTop(const kit::Call& call, Window& window);
nlohmann::json setBorderless(const kit::Call& call, Window& window);
nlohmann::json snapshot(const kit::Call& call, Window& window);
nlohmann::json print(const kit::Call& call, Window& window);
nlohmann::json close(const kit::Call& call, Window& window);
nlohmann::json setMainMenu(const kit::Call& call);
nlohmann::json create(const kit::Call& call);
nlohmann::json list(const kit::Call& call);
nlohmann::json postMessage(const kit::Call& call);
} // namespace controllers

} // namespace window
