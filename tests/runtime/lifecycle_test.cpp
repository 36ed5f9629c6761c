// The runtime executable as a user starts it: modes, signals, fatal start-up errors.
#include "support/child_process.h"
#include "support/recording_program.h"
#include "support/runtime_process.h"
#include "support/test_support.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;
using testing_support::RuntimeProcess;
using testing_support::TempDir;

namespace {

// No display, no desktop: the start must never wait for a click.
using testing_support::kHeadless;

TEST(Lifecycle, CloudModeIdlesAndEndsOnSignals) {
    TempDir app;
    app.write("corvane.config.json", R"({"applicationId": "t.cloud", "defaultMode": "cloud"})");
    for (int signal : {SIGINT, SIGTERM}) {
        RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, kHeadless);
        EXPECT_FALSE(runtime.waitExit(700ms)) << "cloud mode must idle";
        runtime.signal(signal);
        EXPECT_EQ(runtime.waitExit(10s), 128 + signal);
    }
}

TEST(Lifecycle, BrokenConfigurationStopsWithStatusOne) {
    TempDir app;
    app.write("corvane.config.json", "{\"defaultMode\": \"cloud\", // comment\n}");
    RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, kHeadless);
    EXPECT_EQ(runtime.waitExit(10s), 1);
    EXPECT_NE(runtime.err().find("Unable to load configuration: The application configuration "
                                 "file cannot be loaded due to a JSON parsing error."),
              std::string::npos)
        << runtime.err();
    EXPECT_NE(runtime.out().find("CE_CF_UNBPRCF: Unable to parse the config file: "
                                 "/corvane.config.json"),
              std::string::npos);
}

TEST(Lifecycle, MissingConfigurationStartsWithDefaults) {
    TempDir app;
    RuntimeProcess runtime(app.str(), {"--path=" + app.str(), "--mode=cloud"}, kHeadless);
    EXPECT_TRUE(runtime.waitForOutput("CE_CF_UNBLDCF", 10s)) << runtime.out();
    EXPECT_FALSE(runtime.waitExit(300ms));
    runtime.signal(SIGINT);
    EXPECT_EQ(runtime.waitExit(10s), 130);
}

TEST(Lifecycle, BadFlagsAreSurvived) {
    TempDir app;
    app.write("corvane.config.json",
              R"({"defaultMode": "cloud", "port": "x", "modes": 5, "logging": [],
                  "systemEnvs": {"A": 1}, "enableServer": "yes"})");
    RuntimeProcess runtime(app.str(),
                           {"--path=" + app.str(), "--unknown", "--port=", "--port=abc",
                            "--mode=Browser", "--window-width=wide", "--res-mode=zip"},
                           kHeadless);
    EXPECT_TRUE(runtime.waitForOutput("CE_CF_UNSUPMD: Unsupported mode: Browser.", 10s));
    EXPECT_FALSE(runtime.waitExit(500ms)) << runtime.err();
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(10s), 143);
}

TEST(Lifecycle, HeadlessWindowModeFailsAtOnceOrFallsBack) {
    TempDir app;
    RuntimeProcess plain(app.str(), {"--path=" + app.str()}, kHeadless);
    EXPECT_EQ(plain.waitExit(20s), 1);
    EXPECT_NE(plain.err().find("Unable to create a webview instance"), std::string::npos);

    // Window, then chrome (a browser that records how it was started), which idles; chrome,
    // then browser is in the unit tests, which can take the built-in browsers away.
    testing_support::RecordingProgram browser("chromium", true);
    RuntimeProcess fallback(app.str(),
                            {"--path=" + app.str(), "--try-fallback-modes",
                             "--chrome-browser-binary=" + browser.path(), "--url=http://x.test/"},
                            kHeadless);
    EXPECT_TRUE(fallback.waitForOutput("The window mode failed; trying the chrome mode.", 20s))
        << fallback.out();
    auto args = browser.waitForArgs();
    ASSERT_TRUE(args);
    EXPECT_EQ(args->back(), "--app=http://x.test/");
    EXPECT_FALSE(fallback.waitExit(300ms));
}

TEST(Lifecycle, LogFileFollowsTheLoggingOption) {
    TempDir app;
    std::string stdoutOf;
    app.write("corvane.config.json", R"({"defaultMode": "cloud", "enableExtensions": true})");
    {
        RuntimeProcess runtime(app.str(), {"--path=" + app.str(), "--mode=Bad"}, kHeadless);
        ASSERT_TRUE(runtime.waitForOutput("CE_CF_UNSUPMD", 10s));
        // Logged after the logger is configured, so it reaches the file too.
        ASSERT_TRUE(runtime.waitForOutput("Extensions", 10s)) << runtime.out();
        stdoutOf = runtime.out();
    }
    std::string log = testing_support::readAll(app.path() / "corvanejs.log");
    EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
    EXPECT_EQ(log.find("CE_CF"), std::string::npos) << "start-up lines stay out of the file";
    // One format for every line, the first ones on standard output included: when, how grave,
    // what. No source location of the build machine, no user and host.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (INFO|WARNING|ERROR|DEBUG) \S.*)");
    for (const std::string& text : {log, stdoutOf}) {
        std::istringstream lines(text);
        int count = 0;
        for (std::string one; std::getline(lines, one); ++count) {
            EXPECT_TRUE(std::regex_match(one, line)) << one;
            EXPECT_EQ(one.find(CORVANE_SOURCE_DIR), std::string::npos) << one;
            EXPECT_EQ(one.find("log.cpp"), std::string::npos) << one;
            EXPECT_EQ(one.find("@" + std::string(host)), std::string::npos) << one;
        }
        EXPECT_GT(count, 0) << text;
    }

    TempDir quiet;
    quiet.write("corvane.config.json",
                R"({"defaultMode": "cloud", "enableExtensions": true,
                    "logging": {"writeToLogFile": false}})");
    {
        RuntimeProcess runtime(quiet.str(), {"--path=" + quiet.str()}, kHeadless);
        ASSERT_TRUE(runtime.waitForOutput("Extensions", 10s));
    }
    EXPECT_FALSE(std::filesystem::exists(quiet.path() / "corvanejs.log"));
}

TEST(Lifecycle, LoggingCanBeSwitchedOffAndSetPerMode) {
    // A mode's own `logging` object replaces the top-level one: members it leaves out take
    // their defaults, not the top-level values.
    TempDir perMode;
    perMode.write("corvane.config.json",
                  R"({"defaultMode": "cloud", "enableExtensions": true,
                      "logging": {"writeToLogFile": false, "format": "TOP %msg"},
                      "modes": {"cloud": {"logging": {"enabled": true}}}})");
    {
        RuntimeProcess runtime(perMode.str(), {"--path=" + perMode.str()}, kHeadless);
        ASSERT_TRUE(runtime.waitForOutput("Extensions", 10s));
        EXPECT_EQ(runtime.out().find("TOP "), std::string::npos);
    }
    EXPECT_NE(testing_support::readAll(perMode.path() / "corvanejs.log").find("WARNING"),
              std::string::npos);

    TempDir off;
    off.write("corvane.config.json",
              R"({"defaultMode": "cloud", "enableExtensions": true,
                  "logging": {"enabled": false}})");
    RuntimeProcess runtime(off.str(), {"--path=" + off.str(), "--mode=Bad"}, kHeadless);
    ASSERT_TRUE(runtime.waitForOutput("CE_CF_UNSUPMD", 10s)) << "start-up lines come first";
    EXPECT_FALSE(runtime.waitExit(1s));
    EXPECT_EQ(runtime.out().find("Extensions"), std::string::npos) << runtime.out();
    EXPECT_FALSE(std::filesystem::exists(off.path() / "corvanejs.log"));
}

// --watch: a bundler's output of many files is one short line in the log, naming a few of them
// and how many more, not every one.
TEST(Lifecycle, TheDevelopmentLoopsReloadLineNamesAFewOfTheChangedFiles) {
    TempDir app;
    app.write("corvane.config.json", R"({"applicationId": "t.watch", "defaultMode": "cloud"})");
    RuntimeProcess runtime(app.str(), {"--path=" + app.str(), "--watch"}, kHeadless);
    // Once the watch has begun.
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
            app.write("probe.txt", "p");
            return runtime.waitForOutput("Reloading the pages: probe.txt changed.", 200ms);
        },
        20s))
        << runtime.out();
    for (int i = 0; i < 200; ++i) {
        app.write("out/f" + std::to_string(i) + ".js", "x");
    }
    ASSERT_TRUE(runtime.waitForOutput(" more changed.", 20s)) << runtime.out();
    std::istringstream lines(runtime.out());
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find("Reloading the pages: ");
        if (at != std::string::npos) {
            std::string names = line.substr(at, line.find(" changed.") - at);
            EXPECT_LE(std::count(names.begin(), names.end(), ','), 9) << line;
        }
    }
    runtime.signal(SIGINT);
    EXPECT_EQ(runtime.waitExit(10s), 130);
}

} // namespace
