// The runtime's entry point: the fixed start-up sequence, the mode presentation with its
// fallback chain, the idle loop and the clean-up on signals and at exit.

#include "api/app/app.h"
#include "api/debug/debug.h"
#include "api/extensions/extensions.h"
#include "api/os/dialogs.h"
#include "api/os/os.h"
#include "api/storage/storage.h"
#include "api/window/window.h"
#include "auth/authbasic.h"
#include "auth/permission.h"
#include "chrome.h"
#include "mainthread.h"
#include "resources.h"
#include "server/corserver.h"
#include "settings.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;

namespace {

std::string navigationUrl;
constexpr std::chrono::seconds kIdlePeriod(20);

// The signal handler only writes the signal number here; a watcher thread does the clean-up,
// which is not async-signal-safe.
int signalPipe[2] = {-1, -1};

[[noreturn]] void __fatal(const std::string& title, const std::string& text) {
    os::showFatalMessageBox(title, text);
    app::exit(1);
}

[[noreturn]] void __idleLoop() {
    for (;;) {
        mainthread::serveFor(kIdlePeriod);
    }
}

void __onSignal(int signal) {
    unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &number, 1);
}

} // namespace

void __cleanup() {
    os::cleanupTray();
}

[[noreturn]] void __signalHandler(int signal) {
    __cleanup();
    std::fflush(stdout);
    ::_exit(128 + signal);
}

void __registerCleanupHandlers() {
    if (::pipe2(signalPipe, O_CLOEXEC) == 0) {
        std::thread([] {
            unsigned char number = 0;
            while (::read(signalPipe[0], &number, 1) != 1) {
            }
            __signalHandler(number);
        }).detach();
        struct sigaction action {};
        action.sa_handler = __onSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    std::atexit(__cleanup);
    // app::exit ends the process with quick_exit while other threads still run.
    std::at_quick_exit(__cleanup);
}

void __initFramework(const json& args) {
    settings::setGlobalArgs(args);
    resources::init();
    if (!settings::init()) {
        __fatal("Unable to load configuration",
                "The application configuration file cannot be loaded due to a JSON parsing "
                "error.");
    }
    authbasic::init();
    permission::init();
    storage::init();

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
    try {
        navigationUrl = corserver::init();
    } catch (const corserver::Error&) {
        std::string text = "Corvanejs can't initialize the application server";
        json port = settings::getOptionForCurrentMode("port");
        if (port.is_number_integer()) {
            text += " on port: " + std::to_string(port.get<long long>());
        }
        __fatal("Unable to start server", text);
    }
    corserver::startAsync();
}

void __configureLogger() {
    debug::configureLogger();
}

void __initExtra() {
    bool enableExtensions = settings::isOptionSet("enableExtensions");
    if (settings::isOptionSet("exportAuthInfo")) {
        authbasic::exportAuthInfo();
    }
    if (enableExtensions) {
        extensions::init();
    }
}

json __modeOptions(const char* mode) {
    json config = settings::getConfig();
    json options = json::object();
    if (config.contains("modes") && config["modes"].is_object() && config["modes"].contains(mode) &&
        config["modes"][mode].is_object()) {
        options = config["modes"][mode];
    }
    options["url"] = navigationUrl;
    return options;
}

void __startApp() {
    json config = settings::getConfig();
    bool fallback = config.contains("tryFallbackModes") &&
                    config["tryFallbackModes"].is_boolean() &&
                    config["tryFallbackModes"].get<bool>();

    switch (settings::getMode()) {
    case settings::window:
        if (window::init(__modeOptions("window"))) {
            return;
        }
        if (!fallback) {
            __fatal("Unable to create a webview instance",
                    "Please install libwebkit2gtk-4.0-37 or libwebkit2gtk-4.1-0 library to run "
                    "this application.");
        }
        settings::setMode("chrome");
        debug::log(debug::WARNING, "The window mode failed; trying the chrome mode.");
        [[fallthrough]];
    case settings::chrome:
        if (chrome::init(__modeOptions("chrome"))) {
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
        os::open(navigationUrl);
        __idleLoop();
    case settings::cloud:
        if (corserver::isInitialized()) {
            debug::log(debug::INFO, settings::getAppId() + " is available at " + navigationUrl);
        }
        __idleLoop();
    }
}

int main(int argc, char** argv) {
    mainthread::init();
    json args = json::array();
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    __initFramework(args);
    __registerCleanupHandlers();
    __startServerAsync();
    __configureLogger();
    __initExtra();
    __startApp();
    // The window has closed: the same orderly exit as every other way out, so that nothing is
    // torn down under the server thread.
    app::exit(0);
}
