// The runtime's start-up sequence, the mode presentation with its fallback chain, the idle loop
// and the clean-up on signals and at exit.
#include "app/runtime.h"

#include "api/app/app.h"
#include "api/custom/custom.h"
#include "api/extensions/extensions.h"
#include "api/fs/api.h"
#include "api/net/net.h"
#include "api/os/dialogs.h"
#include "api/os/os.h"
#include "api/os/theme.h"
#include "api/storage/storage.h"
#include "api/updater/updater.h"
#include "api/window/renderer.h"
#include "api/window/window.h"
#include "app/chrome.h"
#include "app/devloop.h"
#include "app/globals.h"
#include "app/instance.h"
#include "app/launch.h"
#include "core/config/settings.h"
#include "core/errors.h"
#include "core/event_dispatch.h"
#include "core/files/files.h"
#include "core/files/mounts.h"
#include "core/files/resources.h"
#include "core/log.h"
#include "core/process/exit.h"
#include "core/process/process.h"
#include "core/process/programs.h"
#include "core/process/signals.h"
#include "core/system/mainthread.h"
#include "core/system/system.h"
#include "core/text/text.h"
#include "core/version.h"
#include "kit/authbasic.h"
#include "kit/permission.h"
#include "server/corserver.h"
#include "server/router.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using json = nlohmann::json;

namespace {

std::string navigationUrl;

[[noreturn]] void __fatal(const std::string& title, const std::string& text) {
    os::showFatalMessageBox(title, text);
    app::exit(1);
}

// What went wrong at start and what to do about it: in the log and on standard error, beside
// the fixed texts of the fatal message boxes.
void __explain(debug::LogType level, const std::string& text) {
    debug::log(level, text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// The application directory must exist before anything is read from it or written into it
// (the log file, .tmp): a typo must not create a folder, and "--path /x" (a space instead of
// "=") leaves the flag without a value.
void __checkAppPath() {
    std::string path = settings::getAppPath();
    std::string problem;
    if (path.empty()) {
        problem = "The flag --path has no value. Write --path=DIR, with \"=\" and no space.";
    } else if (!std::filesystem::exists(path)) {
        problem = "The application directory " + path +
                  " does not exist. Name the folder that holds corvane.config.json with "
                  "--path=DIR.";
    } else if (!std::filesystem::is_directory(path)) {
        problem = "The application directory " + path +
                  " is not a directory. Name the folder that holds corvane.config.json with "
                  "--path=DIR.";
    }
    if (!problem.empty()) {
        __explain(debug::ERROR, problem);
        __fatal("Unable to find the application", problem);
    }
}

// What was missing when the window system's back end could not be installed, or "", and what
// to do about it when installing WebKitGTK would not help.
std::string backendProblem;
std::string backendRemedy;

// The window system is loaded once the mode is known and a later launch has been handed over:
// in window mode, or for the desktop services where a desktop session is. When it cannot be,
// window mode says why when it fails (and falls back); in the other modes one line tells why
// the desktop services are unavailable.
void __loadBackends(const runtime::StartOptions& options) {
    // WebKit reads what keeps its windows from staying blank once, when it starts.
    if (settings::getMode() == settings::window) {
        window::applyRendererGuards();
    }
    if (options.loadBackends) {
        platform::Backends loaded = options.loadBackends(settings::getMode() == settings::window);
        backendProblem = loaded.problem;
        backendRemedy = loaded.remedy;
        if (!backendProblem.empty() && settings::getMode() != settings::window) {
            debug::log(debug::WARNING, backendProblem +
                                           " Dialogs, notifications, the tray and the clipboard "
                                           "are unavailable.");
        }
    }
    if (std::string id = settings::getAppId(); !id.empty() && window::hasBackend()) {
        window::backend().setApplicationId(id);
    }
}

std::string __whyNoWindow() {
    if (auto blank = window::blankWindow()) {
        return blank->why;
    }
    if (!backendProblem.empty()) {
        return backendProblem;
    }
    if (!window::hasBackend()) {
        return "This runtime is the build for servers, without a window system: use the cloud, "
               "browser or chrome mode (--mode=cloud).";
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        return "No display was found (DISPLAY and WAYLAND_DISPLAY are not set), so no window can "
               "be opened. Start the application in a desktop session, or use another mode "
               "(--mode=cloud serves it to a browser).";
    }
    return "The window could not be created on the display.";
}

// Without a method list the native API is open: a misspelt nativeAllowList must not open
// os.execCommand to every page, or in cloud mode to every visitor, without a word.
void __warnAboutOpenAPI() {
    if (!settings::isOptionSet("enableServer") || !settings::isOptionSet("enableNativeAPI") ||
        !permission::allowsEveryMethod()) {
        return;
    }
    std::string who = settings::getMode() == settings::cloud
                          ? "in cloud mode every visitor of the server"
                          : "every page of the application";
    __explain(debug::WARNING,
              "The native API is on (enableNativeAPI) and the configuration has neither "
              "nativeAllowList nor nativeBlockList, so " +
                  who +
                  " may call every native method, os.execCommand and the filesystem methods "
                  "included. Name the methods the application needs in nativeAllowList (for "
                  "example [\"app.*\", \"storage.*\"]).");
}

// The protocols (URL schemes) the application declares it opens, lower case.
std::vector<std::string> __protocols() {
    std::vector<std::string> schemes;
    json declared = settings::getConfig().value("protocols", json::array());
    for (const auto& scheme : declared.is_array() ? declared : json::array()) {
        if (scheme.is_string()) {
            std::string name = scheme.get<std::string>();
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            schemes.push_back(name);
        }
    }
    return schemes;
}

// The scheme of an address ("myapp" of "myapp://x", lower case); empty when `arg` is none.
std::string __schemeOf(const std::string& arg) {
    size_t colon = arg.find(':');
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(arg[0]))) {
        return "";
    }
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(arg[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return "";
        }
        scheme += static_cast<char>(std::tolower(c));
    }
    return scheme;
}

// What a launch asks of the application, for its pages: the arguments as given, less the
// runtime's own flags (a launcher's --data-location=system, ...), the addresses of the
// application's protocols among them, and the files it names (file:// addresses and paths of
// existing files, made absolute).
json __launchData(const instance::Launch& launch) {
    json args = json::array();
    json urls = json::array();
    json files = json::array();
    auto protocols = __protocols();
    for (const auto& arg : launch.args) {
        if (settings::isRuntimeFlag(arg)) {
            continue;
        }
        args.push_back(arg);
        if (arg.empty() || arg[0] == '-') {
            continue;
        }
        std::string scheme = __schemeOf(arg);
        if (scheme == "file" && arg.rfind("file://", 0) == 0) {
            std::string path = arg.substr(7);
            if (path.rfind("localhost/", 0) == 0) {
                path.erase(0, 9);
            }
            if (!path.empty() && path[0] == '/') {
                files.push_back(helpers::urldecode(path));
            }
        } else if (!scheme.empty() &&
                   std::find(protocols.begin(), protocols.end(), scheme) != protocols.end()) {
            urls.push_back(arg);
        } else {
            std::filesystem::path path(arg);
            if (path.is_relative()) {
                path = std::filesystem::path(launch.cwd) / path;
            }
            std::error_code error;
            if (std::filesystem::is_regular_file(path, error)) {
                files.push_back(path.lexically_normal().string());
            }
        }
    }
    return {{"args", args}, {"cwd", launch.cwd}, {"urls", urls}, {"files", files}};
}

// What __announceLaunch found for the first page.
std::shared_ptr<json> launchAnnouncement;

// A launch that names addresses of the application's protocols or files (a link that started
// it, a file opened with it) tells the first page that connects, as a later launch would; the
// client library keeps it for the page's first appOpen handler, and app.getLaunch answers it
// whenever a page asks.
void __announceLaunch(const json& args) {
    instance::Launch launch;
    for (size_t i = 1; i < args.size(); ++i) {
        launch.args.push_back(args[i].is_string() ? args[i].get<std::string>() : std::string());
    }
    launch.cwd = fs::getCurrentDirectory();
    json data = __launchData(launch);
    app::setLaunch(data);
    if (data["urls"].empty() && data["files"].empty()) {
        return;
    }
    launchAnnouncement = std::make_shared<json>(std::move(data));
}

// What a page that connects is told: the launch's addresses and files, once; a rolled-back
// update, once. The first page also tells a new version on trial that it has started.
void __watchPages() {
    auto told = std::make_shared<std::atomic<bool>>(false);
    auto launch = launchAnnouncement;
    corserver::setAppConnectHook([launch, told](size_t) {
        if (launch && !told->exchange(true)) {
            events::dispatch("appOpen", *launch);
        }
        updater::pageConnected();
        updater::started();
    });
}

// With singleInstance, a later launch hands its command line to the running instance and ends
// here with status 0; the instance raises its window and tells its pages (appOpen).
void __claimInstance(const json& args) {
    if (!settings::isOptionSet("singleInstance")) {
        return;
    }
    std::string id = settings::getAppId();
    instance::Launch launch;
    for (size_t i = 1; i < args.size(); ++i) {
        launch.args.push_back(args[i].is_string() ? args[i].get<std::string>() : std::string());
    }
    launch.cwd = fs::getCurrentDirectory();
    instance::Claim claim =
        id.empty() ? instance::Claim{instance::Role::alone, "the application id is empty"}
                   : instance::claim(id, launch);
    switch (claim.role) {
    case instance::Role::handedOver:
        debug::log(debug::INFO, "The running instance of " + id + " took this launch.");
        // Nothing runs yet that an orderly exit would have to stop.
        std::exit(0);
    case instance::Role::alone:
        __explain(debug::WARNING, "singleInstance: " + claim.reason +
                                      "; this launch runs as an instance of its own.");
        return;
    case instance::Role::first:
        instance::serve([](const instance::Launch& later) {
            json data = __launchData(later);
            debug::log(debug::INFO, "A later launch was handed over: " + data["args"].dump());
            mainthread::runSyncFor(
                [] {
                    if (window::exists()) {
                        window::show();
                        window::focus();
                    }
                },
                std::chrono::seconds(2));
            events::dispatch("appOpen", data);
        });
        return;
    }
}

// The window stayed blank: web views cannot draw in this process as it started, and WebKit reads
// how to draw only when a process starts. Whatever this process started ends first (the new one
// starts its own); returns only when the runtime could not start again.
void __startAgainWith(const window::RendererStep& step) {
    os::setEnv(step.variable, step.value);
    os::cleanupTray();
    if (extensions::isInitialized()) {
        extensions::exitProcesses();
    }
    process::endAll(std::chrono::milliseconds(500));
    std::fflush(nullptr);
    std::string why = sys::startAgain();
    __explain(debug::ERROR, "The runtime could not start again with " + std::string(step.variable) +
                                "=" + step.value + ": " + why + ".");
}

[[noreturn]] void __idleLoop() {
    mainthread::runIdleLoop();
}

} // namespace

void __cleanup() {
    launch::removePage();
    instance::release();
    os::cleanupTray();
    // No child the runtime started outlives it (the kernel ends them too if the runtime is
    // killed); this ends their own children as well, after a moment to close down.
    process::endAll();
}

[[noreturn]] void __signalHandler(int signal) {
    updater::endedByUser();
    __cleanup();
    std::fflush(stdout);
    ::_exit(128 + signal);
}

void __registerCleanupHandlers() {
    signals::onTermination(__signalHandler);
    std::atexit(__cleanup);
    // app::exit ends the process with quick_exit while other threads still run.
    std::at_quick_exit(__cleanup);
}

void __configureLogger() {
    debug::configureLogger(settings::getOptionForCurrentMode("logging"),
                           settings::joinAppDataPath("/corvanejs.log"));
}

void __initFramework(const json& args, const runtime::StartOptions& options) {
    settings::setGlobalArgs(args);
    // The file layer and the resource store sit below the configuration: start-up tells them
    // where the application is, and where its files are read from.
    fs::setAppPath(settings::getAppPath());
    __checkAppPath();
    // Before the application's files are opened: an update may put new ones in place, or put
    // the old ones back.
    std::vector<std::string> commandLine;
    for (const auto& arg : args) {
        commandLine.push_back(arg.is_string() ? arg.get<std::string>() : std::string());
    }
    updater::recover(commandLine, settings::getAppPath());
    if (settings::isDevExtensionRequested()) {
        extensions::loadOne("js.corvane.devtools");
    }
    resources::init(settings::getAppPath(), settings::getResourceMode());
    if (!settings::init()) {
        // The configuration's own logging options are unknown: the log file is the default one,
        // in the application directory, which exists. The error is told once in each place: in
        // the log with its code, on standard error with the message box.
        debug::configureLogger(json::object(), settings::getAppPath() + "/corvanejs.log");
        debug::log(debug::ERROR,
                   errors::makeErrorMsg(errors::CE_CF_UNBPRCF, settings::getConfigFile()) + ". " +
                       settings::getConfigError());
        __fatal("Unable to load configuration",
                "The application configuration file cannot be loaded due to a JSON parsing "
                "error. " +
                    settings::getConfigError());
    }
    // From here on the log file holds what start-up has to say, its mistakes included.
    __configureLogger();
    for (const auto& warning : settings::getConfigWarnings()) {
        __explain(debug::WARNING, warning);
    }
    if (std::string notice = settings::getDataNotice(); !notice.empty()) {
        __explain(debug::INFO, notice);
    }
    __claimInstance(args);
    __loadBackends(options);
    __announceLaunch(args);
    authbasic::init();
    permission::init();
    __warnAboutOpenAPI();
    storage::init();
    updater::init();

    json envs = settings::getOptionForCurrentMode("systemEnvs");
    if (envs.is_object()) {
        for (const auto& [name, value] : envs.items()) {
            if (!value.is_string()) {
                debug::log(debug::WARNING,
                           "systemEnvs." + name + " is not a string; the variable is not set.");
                continue;
            }
            os::setEnv(name, value.get<std::string>());
        }
    }
}

void __startServerAsync() {
    navigationUrl = settings::getNavigationUrl();
    if (!settings::isOptionSet("enableServer")) {
        return;
    }
    json root = settings::getOptionForCurrentMode("documentRoot");
    if (root.is_string() && root.get_ref<const std::string&>().rfind('/', 0) != 0) {
        __explain(debug::WARNING,
                  "documentRoot \"" + root.get<std::string>() +
                      "\" does not start with \"/\": request paths are put after it as they "
                      "are, so no file is found. Write it as a path inside the application, "
                      "for example \"/" +
                      root.get<std::string>() + "\".");
    }
    __watchPages();
    try {
        navigationUrl = corserver::init();
    } catch (const corserver::CannotTellPeers& error) {
        __explain(debug::ERROR, std::string(error.what()) + ".");
        __fatal("Unable to start server",
                "Corvanejs can't tell who connects to the application server on this system.");
    } catch (const corserver::Error& error) {
        std::string text = "Corvanejs can't initialize the application server";
        json port = settings::getOptionForCurrentMode("port");
        if (port.is_number_integer()) {
            text += " on port: " + std::to_string(port.get<long long>());
        }
        __explain(debug::ERROR,
                  "The application server cannot listen: " + std::string(error.what()) +
                      ". If another program, or another instance of this application, uses the "
                      "port, stop it or choose another port (--port=N; 0 lets the system pick "
                      "a free one).");
        __fatal("Unable to start server", text);
    }
    corserver::startAsync();
    // A server has no page of its own to wait for: listening is its start.
    if (settings::getMode() == settings::cloud) {
        updater::started();
    }
}

void __initExtra() {
    bool enableExtensions = settings::isOptionSet("enableExtensions");
    if (settings::isOptionSet("exportAuthInfo")) {
        authbasic::exportAuthInfo();
    }
    if (enableExtensions) {
        extensions::init();
    }
    // Exit hooks run last registered first: registered after the extensions' own, this one stops
    // the server before they are asked to stop (and the window's, registered later, runs first).
    static bool stopsAtExit = false;
    if (!stopsAtExit) {
        app::onExit([] {
            if (corserver::isInitialized()) {
                corserver::stop();
            }
        });
        stopsAtExit = true;
    }
}

// --automation: the window is for a WebDriver session of the driver that started the runtime
// (WebKitWebDriver, which corvane-cli driver runs, names its inspector address in
// WEBKIT_INSPECTOR_SERVER). Without that driver, or outside window mode, nothing opens: a window
// for automation that anyone could open would be one nobody drives.
void __startAutomation(bool window) {
    if (!settings::isAutomationRequested()) {
        return;
    }
    std::string problem;
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    if (!window) {
        problem = "--automation lets a WebDriver session drive the window, and this runtime does "
                  "not run in window mode. Test the pages of the other modes with a browser "
                  "driver (Playwright, for one) on the address the runtime prints.";
    } else if (!inspector || !*inspector) {
        problem = "--automation lets a WebDriver session drive the window, and no WebDriver "
                  "driver started this runtime (WEBKIT_INSPECTOR_SERVER is not set), so the "
                  "window does not open. Start the application through corvane-cli driver "
                  "with the capability corvane:app.";
    }
    if (!problem.empty()) {
        __explain(debug::ERROR, problem);
        std::fflush(nullptr);
        app::exit(1);
    }
    debug::log(debug::INFO, "--automation: the window opens when the WebDriver session asks for "
                            "it.");
    window::setAutomation(true, version::kVersion);
}

// The development loop: the window on the development server (devUrl) with the native API, and
// with --watch the pages reloaded when the application's files change.
void __startDevelopment() {
    std::string devUrl = settings::getOptionOr<std::string>("devUrl", "");
    bool window = settings::getMode() == settings::window;
    if (!devUrl.empty()) {
        if (settings::getDevOrigin().empty()) {
            __explain(debug::WARNING, "devUrl \"" + devUrl +
                                          "\" is not an http or https address; the window shows "
                                          "the application's own pages.");
        } else if (!window) {
            __explain(debug::WARNING, "devUrl is shown by the window: in the other modes the "
                                      "pages come from the application's server.");
        } else {
            navigationUrl = devUrl;
        }
    }
    bool watch = settings::isWatchRequested();
    window::setDevelopment(window && (watch || !settings::getDevOrigin().empty()));
    __startAutomation(window);
    if (!watch) {
        return;
    }
    // Never destroyed: the watcher's thread may still report while the process exits.
    devloop::start(settings::getAppPath(), [window](const std::vector<std::string>& paths) {
        debug::log(debug::INFO,
                   "Reloading the pages: " + devloop::describeChanges(paths) + " changed.");
        if (window) {
            mainthread::runSyncFor([] { window::reload(); }, std::chrono::seconds(1));
        }
        // Pages in browsers reload themselves on this event (the window's pages ignore it).
        events::dispatch("devReload", json{{"paths", paths}});
    }).release();
}

namespace {

json __modeOptions(const char* mode, const std::string& url) {
    json config = settings::getConfig();
    json options = json::object();
    if (config.contains("modes") && config["modes"].is_object() && config["modes"].contains(mode) &&
        config["modes"][mode].is_object()) {
        options = config["modes"][mode];
    }
    options["url"] = url;
    return options;
}

// Browser and chrome modes: what the browser is given to open. For a page of this server, a page
// in a file only this user can read, which brings the browser in with the one-time launch code
// (the token scripts and the handshake then know it by its session cookie); a command line is
// there for every user of the machine to read, and the file's address holds no secret.
std::string __browserAddress() {
    std::string base = "http://127.0.0.1:" + std::to_string(settings::getOptionOr<int>("port", 0));
    bool served = corserver::isInitialized() &&
                  (navigationUrl == base || navigationUrl.rfind(base + "/", 0) == 0);
    if (!served) {
        return navigationUrl;
    }
    static std::string address;
    if (address.empty()) {
        std::string problem;
        address = launch::writePage(
            settings::getAppId(),
            base + std::string(corserver::kLaunchPrefix) + authbasic::getLaunchCode(), problem);
        if (address.empty()) {
            __explain(debug::ERROR,
                      "The browser cannot be brought into the application: " + problem +
                          ". It is given the application's address, where its "
                          "pages have no access token.");
            address = navigationUrl;
        }
    }
    return address;
}

} // namespace

void __startApp() {
    if (!settings::isOptionSet("enableServer")) {
        // No page can connect: start-up done is the start.
        updater::started();
    }
    json config = settings::getConfig();
    bool fallback = config.contains("tryFallbackModes") &&
                    config["tryFallbackModes"].is_boolean() &&
                    config["tryFallbackModes"].get<bool>();

    switch (settings::getMode()) {
    case settings::window:
        window::setWindowGlobals(settings::getWindowGlobalVars);
        // The window's pages start in the desktop's color scheme, and follow it.
        os::followTheme();
        if (window::init(__modeOptions("window", navigationUrl), settings::getGlobalVars)) {
            return;
        }
        if (auto blank = window::blankWindow(); blank && blank->step) {
            __startAgainWith(*blank->step);
        }
        __explain(fallback ? debug::WARNING : debug::ERROR, __whyNoWindow());
        if (!fallback) {
            __fatal("Unable to create a webview instance",
                    backendRemedy.empty()
                        ? "Please install libwebkit2gtk-4.0-37 or libwebkit2gtk-4.1-0 library to "
                          "run this application."
                        : backendRemedy);
        }
        settings::setMode("chrome");
        debug::log(debug::WARNING, "The window mode failed; trying the chrome mode.");
        [[fallthrough]];
    case settings::chrome:
        if (chrome::init(__modeOptions("chrome", __browserAddress()))) {
            __idleLoop();
        }
        if (!fallback) {
            __fatal("Unable to start Chrome mode",
                    "You need to install Google Chrome to run this Corvanejs application");
        }
        settings::setMode("browser");
        debug::log(debug::WARNING, "The chrome mode failed; trying the browser mode.");
        [[fallthrough]];
    case settings::browser:
        os::open(__browserAddress());
        __idleLoop();
    case settings::cloud:
        if (corserver::isInitialized()) {
            debug::log(debug::INFO, settings::getAppId() + " is available at " + navigationUrl);
        }
        __idleLoop();
    }
}

namespace runtime {

// What the floors below start-up need from above them.
void __handIn() {
    // The custom methods module reports rows of the router's index, which sits above it.
    custom::setMethodIndex([] {
        std::vector<std::string> names;
        for (const auto& entry : router::getMethodMap()) {
            names.push_back(entry.first);
        }
        return names;
    });
    router::setGlobalsScript(settings::getServedGlobalVars);
    corserver::setExtensionCheck(extensions::isLoaded);
    // The page that brought the browser in has done its work.
    corserver::setLaunchHook(launch::removePage);
    app::setKillCleanup(os::cleanupTray);
    // Updates are fetched by the client of net.request, with its TLS and proxies.
    updater::setFetch([](const std::string& url,
                         const std::function<bool(const char*, size_t)>& sink, int64_t timeoutMs) {
        updater::Fetched fetched;
        net::Request request;
        if (!net::splitUrl(url, request) || request.scheme != "https") {
            fetched.code = errors::CE_NW_HTTPERR;
            fetched.detail = "not an https address: " + url;
            return fetched;
        }
        request.allowRedirects = true;
        request.httpsOnly = true;
        request.keepAlive = true;
        request.timeoutMs = timeoutMs;
        request.bodySink = sink;
        net::Outcome outcome = net::send(std::move(request));
        if (!outcome.response) {
            fetched.code = outcome.code;
            fetched.detail = outcome.detail;
        } else {
            fetched.status = outcome.response->status;
        }
        return fetched;
    });
    updater::setRestartCleanup(__cleanup);
}

void start(const json& args, const StartOptions& options) {
    debug::configureEarly();
    __handIn();
    __initFramework(args, options);
    if (options.handleSignals) {
        __registerCleanupHandlers();
    }
    __startServerAsync();
    __initExtra();
    __startDevelopment();
}

void present() {
    __startApp();
}

std::string getNavigationUrl() {
    return navigationUrl;
}

void __reset() {
    // First, and waited for: a child's thread that still sends an event may otherwise hold the
    // last reference to a connection of the server destroyed next.
    os::__resetSpawnedProcesses();
    corserver::__reset();
    fs::__reset();
    extensions::__reset();
    router::__clearMounts();
    settings::__reset();
    fs::setAppPath("");
    resources::__reset();
    navigationUrl.clear();
    backendProblem.clear();
    backendRemedy.clear();
    launchAnnouncement.reset();
    updater::__reset();
}

} // namespace runtime
