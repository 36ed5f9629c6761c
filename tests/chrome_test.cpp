// Chrome mode: finding the browser, its command line, and the fallback chain of the modes, with
// recording programs in place of the browsers.
#include "app/chrome.h"
#include "app/runtime.h"
#include "core/config/modes.h"
#include "core/config/settings.h"
#include "core/system/mainthread.h"
#include "core/text/text.h"
#include "support/fakes.h"
#include "support/fakes_window.h"
#include "support/native.h"
#include "support/recording_program.h"
#include "support/scoped_env.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

using json = nlohmann::json;
using testing_support::RecordingProgram;

namespace {

const std::string kFlags =
    "--disable-background-networking --disable-background-timer-throttling "
    "--disable-backgrounding-occluded-windows --disable-breakpad "
    "--disable-client-side-phishing-detection --disable-default-apps --disable-dev-shm-usage "
    "--disable-infobars --disable-extensions --disable-features=site-per-process "
    "--disable-hang-monitor --disable-ipc-flooding-protection --disable-popup-blocking "
    "--disable-prompt-on-repost --disable-renderer-backgrounding --disable-sync "
    "--disable-translate --disable-windows10-custom-titlebar --metrics-recording-only "
    "--no-first-run --no-default-browser-check --safebrowsing-disable-auto-update "
    "--password-store=basic --use-mock-keychain";

// Stands in for the idle loop, which never returns: the mode has been presented.
struct Idling {};

class Chrome : public testing_support::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        saved = chrome::__candidates();
        mainthread::setIdleLoop([] { throw Idling{}; });
    }
    void TearDown() override {
        chrome::__setCandidates(saved);
        mainthread::setIdleLoop(nullptr);
        RuntimeTest::TearDown();
    }

    std::vector<std::string> saved;
    testing_support::ScopedEnv env;
};

std::vector<std::string> words(const std::string& text) {
    return helpers::split(text, ' ');
}

TEST_F(Chrome, FindsTheConfiguredBrowserOrTheFirstCandidate) {
    start(R"({"defaultMode": "chrome"})");
    RecordingProgram forLinux("linux"), any("any"), candidate("candidate");
    std::string directory = std::filesystem::path(any.path()).parent_path().string();
    chrome::__setCandidates({"/no/such/browser", candidate.path()});
    std::string appPath = settings::getAppPath();
    std::filesystem::copy_file(any.path(), appPath + "/browser");
    struct Case {
        json options;
        std::string found;
    } cases[] = {
        {{{"browserBinaryLinux", forLinux.path()}, {"browserBinary", any.path()}}, forLinux.path()},
        {{{"browserBinary", any.path()}}, any.path()},
        {{{"browserBinaryLinux", nullptr}, {"browserBinary", any.path()}}, any.path()},
        {{{"browserBinary", "${CV_PATH}/browser"}}, appPath + "/browser"},
        // Not a regular file, or missing: the built-in candidates.
        {{{"browserBinary", directory}}, candidate.path()},
        {{{"browserBinaryLinux", "/no/such/file"}, {"browserBinary", any.path()}},
         candidate.path()},
        {json::object(), candidate.path()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chrome::__findChrome(c.options), c.found) << c.options;
    }
    chrome::__setCandidates({"/no/such/browser"});
    EXPECT_EQ(chrome::__findChrome(json::object()), "");
    EXPECT_FALSE(chrome::init({{"url", "http://127.0.0.1/"}}));
}

TEST_F(Chrome, TheCommandLine) {
    start(R"({"defaultMode": "chrome"})");
    std::string profile = settings::joinAppDataPath("/.tmp/chromedata");
    std::string head = kFlags + " --user-data-dir=\"" + profile + "\" --app=";
    struct Case {
        std::string browser;
        json options;
        std::string command;
    } cases[] = {
        {"/usr/bin/chromium",
         {{"url", "http://127.0.0.1:5/"}},
         "/usr/bin/chromium " + head + "\"http://127.0.0.1:5/\""},
        {"/opt/My Browser/chrome",
         {{"url", "u"}, {"width", 800}, {"height", 600}},
         "\"/opt/My Browser/chrome\" " + head + "\"u\" --window-size=800,600"},
        {"/usr/bin/chromium",
         {{"url", "u"}, {"width", 800}},
         "/usr/bin/chromium " + head + "\"u\""},
        {"/usr/bin/chromium",
         {{"url", "http://h/?a=\"$x`y`\\"}, {"args", "--lang=de 'two words'"}},
         "/usr/bin/chromium " + head + "\"http://h/?a=\\\"\\$x\\`y\\`\\\\\" --lang=de 'two words'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chrome::__buildCommand(c.browser, c.options), c.command);
    }
}

TEST_F(Chrome, TheBrowserGetsEachPartAsOneArgument) {
    start(R"({"defaultMode": "chrome"})");
    RecordingProgram browser("My Browser", true);
    std::string url = "http://127.0.0.1:9/?q=\"a b\"&x=$HOME;`true`";
    ASSERT_TRUE(chrome::init({{"browserBinary", browser.path()},
                              {"url", url},
                              {"width", 640},
                              {"height", 480},
                              {"args", "--extra 'two words'"}}));
    auto args = browser.waitForArgs();
    ASSERT_TRUE(args);
    std::vector<std::string> expected = words(kFlags);
    expected.push_back("--user-data-dir=" + settings::joinAppDataPath("/.tmp/chromedata"));
    expected.push_back("--app=" + url);
    expected.push_back("--window-size=640,480");
    expected.push_back("--extra");
    expected.push_back("two words");
    EXPECT_EQ(*args, expected);
    ::kill(browser.pid(), SIGKILL);
}

TEST_F(Chrome, TheFallbackChain) {
    env.set("XDG_CURRENT_DESKTOP", std::nullopt);
    env.set("DISPLAY", std::nullopt);
    struct Case {
        const char* config;
        bool windowOpens;
        bool chromeFound;
        const char* finalMode;
        const char* shownBy;
    } cases[] = {
        {R"({"defaultMode": "window", "tryFallbackModes": true})", true, true, "window", "window"},
        {R"({"defaultMode": "window", "tryFallbackModes": true})", false, true, "chrome", "chrome"},
        {R"({"defaultMode": "window", "tryFallbackModes": true})", false, false, "browser",
         "browser"},
        {R"({"defaultMode": "chrome", "tryFallbackModes": true})", true, false, "browser",
         "browser"},
        {R"({"defaultMode": "chrome"})", true, true, "chrome", "chrome"},
        // Only forward: a failed chrome start never tries the window.
        {R"({"defaultMode": "browser", "tryFallbackModes": true})", true, true, "browser",
         "browser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.config) + (c.windowOpens ? " window" : "") +
                     (c.chromeFound ? " chrome" : ""));
        RecordingProgram browser("chromium", true);
        chrome::__setCandidates({c.chromeFound ? browser.path() : "/no/such/browser"});
        RecordingProgram localOpener("opener");
        env.set("BROWSER", localOpener.path());
        start(std::string(c.config).insert(1, R"("url": "http://127.0.0.1:1/start", )"));
        testing_support::Use<testing_support::FakeWindow> window;
        window->opens = c.windowOpens;
        bool idled = false;
        try {
            runtime::present();
        } catch (const Idling&) {
            idled = true;
        }
        EXPECT_EQ(idled, std::string(c.finalMode) != "window");
        EXPECT_EQ(helpers::appModeToStr(settings::getMode()), c.finalMode);
        std::string shown = c.shownBy;
        bool windowShown = !window->calls().empty() && window->opens;
        EXPECT_EQ(windowShown, shown == "window");
        if (shown == "chrome") {
            auto args = browser.waitForArgs();
            ASSERT_TRUE(args);
            EXPECT_EQ(args->back(), "--app=http://127.0.0.1:1/start");
            ::kill(browser.pid(), SIGKILL);
        } else {
            EXPECT_FALSE(browser.ran());
        }
        if (shown == "browser") {
            EXPECT_EQ(localOpener.waitForArgs(),
                      std::vector<std::string>{"http://127.0.0.1:1/start"});
        }
    }
}

TEST_F(Chrome, NoBrowserWithoutFallbackEndsTheStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start(R"({"defaultMode": "chrome"})");
    chrome::__setCandidates({});
    EXPECT_EXIT(runtime::present(), testing::ExitedWithCode(1),
                "Unable to start Chrome mode: You need to install Google Chrome to run this "
                "Corvanejs application");
}

} // namespace
