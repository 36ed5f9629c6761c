// The mistakes of a first hour with the runtime, through the real executable: each one ends or
// warns with words that say what to do, and a failed start creates nothing.
#include "support/runtime_process.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testing_support::RuntimeProcess;
using testing_support::TakenPort;
using testing_support::TempDir;

namespace {

using testing_support::kHeadless;

TEST(StartupErrors, EachSaysWhatToDo) {
    TempDir work;
    std::string missing = work.str() + "/no-such-app";
    std::string file = work.write("not-a-folder", "x");
    TempDir app;
    app.write("corvane.config.json", R"({"defaultMode": "cloud"})");
    TempDir broken;
    broken.write("corvane.config.json", "{\n  \"defaultMode\": \"cloud\",\n}\n");
    TakenPort taken;
    std::string port = std::to_string(taken.port());

    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> phrases; // in standard error
    } cases[] = {
        {{"--help"}, 0, {}},
        {{"--path=" + missing}, 1, {"The application directory " + missing + " does not exist"}},
        {{"--path=" + file}, 1, {file + " is not a directory"}},
        {{"--path", app.str()}, 1, {"The flag --path has no value. Write --path=DIR"}},
        {{"--path=" + app.str(), "--mode=window"},
         1,
         {"No display was found (DISPLAY and WAYLAND_DISPLAY are not set)",
          "Unable to create a webview instance"}},
        {{"--path=" + app.str(), "--enable-server", "--port=" + port},
         1,
         {"The application server cannot listen", "Address already in use", "choose another port",
          "Unable to start server: Corvanejs can't initialize the application server on port: " +
              port}},
        {{"--path=" + broken.str()},
         1,
         {"The configuration file " + broken.str() + "/corvane.config.json is not valid JSON",
          "line 3, column 1", "Unable to load configuration"}},
    };
    for (const auto& c : cases) {
        RuntimeProcess runtime(work.str(), c.args, kHeadless);
        EXPECT_EQ(runtime.waitExit(20s), c.status) << c.args.back() << runtime.out();
        for (const auto& phrase : c.phrases) {
            EXPECT_NE(runtime.err().find(phrase), std::string::npos)
                << c.args.back() << ": no \"" << phrase << "\" in\n"
                << runtime.err();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "a failed start creates nothing";
    // Once the application directory is known to exist, its log file says why, too.
    std::string appLog = testing_support::readAll(app.path() / "corvanejs.log");
    for (const char* phrase : {"No display was found", "Address already in use"}) {
        EXPECT_NE(appLog.find(phrase), std::string::npos) << phrase << " not in\n" << appLog;
    }
    EXPECT_NE(testing_support::readAll(broken.path() / "corvanejs.log").find("line 3, column 1"),
              std::string::npos);
}

// The window system's module is loaded from a sealed memory file by its name under /proc. With a
// /proc that is not the kernel's, where that name leads to a module planted there, nothing is
// loaded; without /proc the runtime says so, and what to do, instead of asking for WebKitGTK.
TEST(StartupErrors, AProcThatIsNotTheKernelsLoadsNoModule) {
#ifndef CORVANE_PLANTED_MODULE
    GTEST_SKIP() << "a build without the window system loads no module";
#else
    if (::geteuid() != 0) {
        GTEST_SKIP() << "replacing /proc for the runtime takes a mount namespace of its own, "
                        "which takes root";
    }
    if (std::system("unshare -m true") != 0) {
        GTEST_SKIP() << "this machine gives no mount namespace (unshare -m fails), even to root";
    }
    TempDir work;
    TempDir app;
    app.write("corvane.config.json", R"({"defaultMode": "window"})");
    std::string mark = work.str() + "/loaded";
    struct Case {
        const char* name;
        std::string planted; // copied to /proc/self/fd/3 to 63
        std::string says;
    } cases[] = {
        {"a file system with a module at every descriptor's name", CORVANE_PLANTED_MODULE,
         "leads to another file than the runtime's memory file, so /proc is not the kernel's"},
        {"an empty /proc", "",
         "the kernel's proc file system is not mounted on /proc, and the runtime loads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The runtime in a mount namespace of its own, with a memory file system on /proc.
        std::string wrapper = work.write(
            "corvane", "#!/bin/sh\nexec unshare -m sh -c 'mount -t tmpfs none /proc && if [ -n "
                       "\"$1\" ]; then mkdir -p /proc/self/fd && n=3 && while [ $n -lt 64 ]; do "
                       "cp \"$1\" /proc/self/fd/$n && n=$((n+1)); done; fi && shift && exec "
                       "\"$@\"' sh '" +
                           c.planted + "' " + testing_support::runtimeBinary() + " \"$@\"\n");
        ::chmod(wrapper.c_str(), 0755);
        testing_support::ScopedEnv env;
        env.set("CORVANE_BIN", wrapper);
        RuntimeProcess runtime(app.str(), {"--path=" + app.str()},
                               {"-DISPLAY", "-WAYLAND_DISPLAY", "CORVANE_PLANTED_MARK=" + mark});
        EXPECT_EQ(runtime.waitExit(20s), 1) << runtime.err();
        EXPECT_FALSE(std::filesystem::exists(mark)) << "the planted module was loaded";
        for (const std::string& phrase :
             {std::string("The window system could not be loaded: "), c.says,
              std::string("Unable to create a webview instance: Mount the kernel's proc file "
                          "system on /proc")}) {
            EXPECT_NE(runtime.err().find(phrase), std::string::npos)
                << "no \"" << phrase << "\" in\n"
                << runtime.err();
        }
        EXPECT_EQ(runtime.err().find("Please install"), std::string::npos) << runtime.err();
        std::filesystem::remove(mark);
    }
#endif
}

TEST(StartupErrors, HelpAndVersionAnswerBeforeAnythingStarts) {
    TempDir work;
    RuntimeProcess help(work.str(), {"--path=/nonexistent", "--help"}, kHeadless);
    EXPECT_EQ(help.waitExit(10s), 0);
    for (const char* part : {"Usage: corvane", "Start-up:", "--path=DIR",
                             "Window:", "--window-title", "Chrome:", "--version"}) {
        EXPECT_NE(help.out().find(part), std::string::npos) << part << "\n" << help.out();
    }
    RuntimeProcess version(work.str(), {"--version"}, kHeadless);
    EXPECT_EQ(version.waitExit(10s), 0);
    EXPECT_EQ(version.out().rfind("corvane 0.", 0), 0u) << version.out();
    EXPECT_NE(version.out().find('('), std::string::npos) << "the revision follows";
}

// Waits until standard error holds `text`: the log line on standard output comes first.
bool waitForError(const RuntimeProcess& runtime, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (runtime.err().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(StartupErrors, MistakesThatDoNotStopTheStartAreWarnedAbout) {
    TempDir app;
    app.write("corvane.config.json",
              R"({"defaultMode": "cloud", "enableServer": true, "documentRoot": "www"})");
    RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, kHeadless);
    EXPECT_TRUE(runtime.waitForOutput("is available at", 10s)) << runtime.out();
    const std::string rootWarning = "documentRoot \"www\" does not start with \"/\"";
    EXPECT_TRUE(waitForError(runtime, rootWarning)) << runtime.err();
    EXPECT_NE(testing_support::readAll(app.path() / "corvanejs.log").find(rootWarning),
              std::string::npos);
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(10s), 143);

    TempDir kiosk;
    kiosk.write("corvane.config.json", R"({"defaultMode": "kiosk"})");
    RuntimeProcess unknown(kiosk.str(), {"--path=" + kiosk.str()}, kHeadless);
    EXPECT_EQ(unknown.waitExit(20s), 1) << "the window mode is used, and there is no display";
    EXPECT_NE(
        testing_support::readAll(kiosk.path() / "corvanejs.log").find("\"kiosk\" is not a mode"),
        std::string::npos);
    EXPECT_NE(unknown.err().find("defaultMode \"kiosk\" is not a mode; the window mode is used. "
                                 "The modes are \"window\", \"browser\", \"cloud\" and "
                                 "\"chrome\"."),
              std::string::npos)
        << unknown.err();
}

size_t countOf(const std::string& text, const std::string& phrase) {
    size_t count = 0;
    for (size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
        ++count;
    }
    return count;
}

TEST(StartupErrors, AConfigurationThatIsNotJsonIsToldOnceInEachPlace) {
    TempDir broken;
    broken.write("corvane.config.json", "{\n  \"defaultMode\": \"cloud\",\n}\n");
    RuntimeProcess runtime(broken.str(), {"--path=" + broken.str()}, kHeadless);
    EXPECT_EQ(runtime.waitExit(20s), 1);
    const std::string where = "line 3, column 1";
    EXPECT_EQ(countOf(runtime.err(), where), 1u) << runtime.err();
    EXPECT_EQ(countOf(runtime.err(), "\n"), 1u) << "one line\n" << runtime.err();
    // The log: on standard output and in its file, with its code.
    EXPECT_EQ(countOf(runtime.out(), where), 1u) << runtime.out();
    std::string log = testing_support::readAll(broken.path() / "corvanejs.log");
    EXPECT_EQ(countOf(log, where), 1u) << log;
    EXPECT_EQ(countOf(log, "CE_CF_UNBPRCF"), 1u) << log;
}

TEST(StartupErrors, KeysTheRuntimeDoesNotKnowAreNamedWithTheNearestKnownOne) {
    TempDir app;
    app.write("corvane.config.json", R"({
        "defaultMode": "cloud", "enableServer": true, "enableSever": true, "Port": 0, "zzzzzzzz": 1, "title": "t",
        "globalVariables": {"anyName": 1}, "systemEnvs": {"ANY_NAME": "x"},
        "logging": {"enabeld": true, "format": "%msg"},
        "extensions": [{"id": "x", "comand": "true", "commandDarwin": "true"}],
        "cli": {"resourcePath": "/r/"},
        "modes": {
            "window": {"titel": "t", "width": 800, "url": "/", "browserBinary": "x"},
            "chrome": {"args": "--x", "widht": 800},
            "cloud": {"applicationId": "elsewhere", "documentRoot": "/www/"},
            "clod": {}
        }
    })");
    RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, kHeadless);
    // The warnings come before the server starts; cloud mode then says where it serves.
    EXPECT_TRUE(runtime.waitForOutput("is available at", 10s)) << runtime.out();
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(10s), 143);
    std::string unknown = " is unknown and has no effect.";
    for (const std::string& line : {
             "enableSever" + unknown + " Did you mean enableServer?",
             "Port" + unknown + " Did you mean port?",
             "zzzzzzzz" + unknown + "\n",
             "title" + unknown + " It is a window option: it belongs in modes.window.",
             "logging.enabeld" + unknown + " Did you mean enabled?",
             "extensions[0].comand" + unknown + " Did you mean command?",
             "cli.resourcePath" + unknown + " Did you mean resourcesPath?",
             "modes.window.titel" + unknown + " Did you mean title?",
             "modes.window.browserBinary" + unknown +
                 " It is an option of the chrome mode: it belongs in modes.chrome.",
             "modes.chrome.widht" + unknown + " Did you mean width?",
             "modes.clod" + unknown + " Did you mean cloud?",
             std::string("modes.cloud.applicationId is read only at the top level"),
         }) {
        EXPECT_EQ(countOf(runtime.err(), "Configuration key " + line), 1u)
            << line << " not once in\n"
            << runtime.err();
    }
    // Known keys, and the application's own names, pass without a word.
    for (const char* quiet : {"anyName", "ANY_NAME", "format", "commandDarwin", "key url",
                              "key modes.window.width", "documentRoot", "key defaultMode"}) {
        EXPECT_EQ(runtime.err().find(quiet), std::string::npos) << quiet << "\n" << runtime.err();
    }
    EXPECT_EQ(countOf(testing_support::readAll(app.path() / "corvanejs.log"),
                      "Did you mean enableServer?"),
              1u);
}

TEST(StartupErrors, AnOpenNativeApiIsWarnedAbout) {
    const std::string warning = "The native API is on (enableNativeAPI) and the configuration has "
                                "neither nativeAllowList nor nativeBlockList";
    struct Case {
        std::string config;
        std::string mode;
        std::string expected; // empty: no warning
    } cases[] = {
        {R"("nativeAlowList": ["app.*"])", "cloud",
         warning + ", so in cloud mode every visitor of the server may call every native method, "
                   "os.execCommand and the filesystem methods included."},
        {R"("tokenSecurity": "none")", "browser",
         warning + ", so every page of the application may call every native method"},
        {R"("nativeAllowList": [])", "cloud", ""},
        {R"("nativeBlockList": ["os.*"])", "cloud", ""},
        {R"("enableNativeAPI": false)", "cloud", ""},
    };
    for (const auto& c : cases) {
        TempDir app;
        app.write("corvane.config.json",
                  R"({"enableServer": true, "enableNativeAPI": true, )" + c.config + "}");
        RuntimeProcess runtime(app.str(), {"--path=" + app.str(), "--mode=" + c.mode},
                               {"-DISPLAY", "-WAYLAND_DISPLAY", "BROWSER=true"});
        // The warning comes before the server starts; cloud mode then says where it serves. The
        // two streams are read apart, so the warning is waited for on its own.
        if (c.mode == "cloud") {
            EXPECT_TRUE(runtime.waitForOutput("is available at", 10s)) << runtime.out();
        }
        if (c.mode != "cloud" || !c.expected.empty()) {
            EXPECT_TRUE(waitForError(runtime, c.expected)) << c.config << runtime.err();
        }
        if (c.expected.empty()) {
            EXPECT_EQ(runtime.err().find("native API"), std::string::npos) << c.config << "\n"
                                                                           << runtime.err();
        } else {
            EXPECT_EQ(countOf(runtime.err(), c.expected), 1u) << c.config << "\n" << runtime.err();
            EXPECT_EQ(countOf(testing_support::readAll(app.path() / "corvanejs.log"), warning), 1u)
                << c.config;
        }
        runtime.signal(SIGTERM);
        EXPECT_EQ(runtime.waitExit(10s), 143) << c.config;
    }
}

} // namespace
