// Windows that never stay blank: the main window's page is kept from ever painting (a script
// that never yields), and its web process is killed before it could, or its time runs out. The
// runtime starts again with the DMA-BUF renderer off, then with compositing off, and then takes
// the fallback to chrome mode, or shows the fixed message, the log telling each step.
#include "kit/kit.h"
#include "support/desktop_session.h"
#include "support/recording_program.h"
#include "support/runtime_process.h"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::DesktopSession;
using testing_support::RuntimeProcess;
using testing_support::waitUntil;

namespace {

// The web processes (renderers) that `parent` started, with the processor time (in clock
// ticks) each has used.
std::vector<std::pair<pid_t, long>> renderersOf(pid_t parent) {
    std::vector<std::pair<pid_t, long>> found;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t open = line.find('(');
        size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        long skipped = 0;
        long user = 0;
        long system = 0;
        for (int field = 0; field < 9; ++field) {
            rest >> skipped;
        }
        rest >> user >> system;
        if (ppid == parent && state != 'Z' &&
            line.compare(open + 1, close - open - 1, "WebKitWebProces") == 0) {
            found.emplace_back(pid, user + system);
        }
    }
    if (proc) {
        ::closedir(proc);
    }
    return found;
}

// The application: its page never yields to be drawn.
struct NeverDrawn {
    testing_support::TempDir app;
    explicit NeverDrawn(json config) {
        config["applicationId"] = "js.corvane.blank";
        config["enableServer"] = true;
        config["url"] = "/";
        app.write("corvane.config.json", config.dump());
        app.write("index.html", "<!DOCTYPE html><title>blank</title><script>for (;;) {}</script>");
    }
};

std::vector<std::string> sessionWithout(const DesktopSession& desktop) {
    auto env = desktop.env();
    // Whatever the machine's own session sets, the runtime decides here.
    env.push_back("-WEBKIT_DISABLE_DMABUF_RENDERER");
    env.push_back("-WEBKIT_DISABLE_COMPOSITING_MODE");
    return env;
}

// Where `text` is in `out`, after `from`; npos when it is not.
size_t after(const std::string& out, const std::string& text, size_t from) {
    return from == std::string::npos ? from : out.find(text, from);
}

TEST(BlankWindow, ARendererThatDiesBeforeItsFirstPaintEndsInChromeModeAfterEachStep) {
    DesktopSession desktop;
    testing_support::RecordingProgram browser("chromium", true);
    NeverDrawn app(json{{"tryFallbackModes", true},
                        {"modes", {{"chrome", {{"browserBinaryLinux", browser.path()}}}}}});
    RuntimeProcess runtime(app.app.str(), {"--path=" + app.app.str()}, sessionWithout(desktop));

    // Each renderer the runtime starts is killed before it can draw, until chrome mode runs:
    // once it is in the page's endless script (its processor time grows), so that it is past
    // its own start, where the web view's library does not expect it to end.
    int killed = 0;
    bool chrome = waitUntil(
        [&] {
            for (auto [renderer, ticks] : renderersOf(runtime.pid())) {
                if (ticks >= 20) {
                    killed += ::kill(renderer, SIGKILL) == 0;
                }
            }
            return runtime.out().find("trying the chrome mode") != std::string::npos ||
                   runtime.waitExit(0ms);
        },
        120s);
    ASSERT_TRUE(chrome) << runtime.out() << runtime.err();
    // Twice in each of the three starts: a first end is reloaded, as after any renderer's end.
    EXPECT_GE(killed, 6);

    std::string out = runtime.out();
    size_t first = out.find("The window's page was never shown: its web process ended twice");
    size_t dmabuf = after(out,
                          "The runtime starts again with the DMA-BUF renderer off "
                          "(WEBKIT_DISABLE_DMABUF_RENDERER=1)",
                          first);
    size_t started = after(out,
                           "The web view starts with the DMA-BUF renderer off "
                           "(WEBKIT_DISABLE_DMABUF_RENDERER=1).",
                           dmabuf);
    size_t compositing = after(
        out, "The runtime starts again with compositing off (WEBKIT_DISABLE_COMPOSITING_MODE=1)",
        started);
    size_t failed = after(out,
                          "also with WEBKIT_DISABLE_DMABUF_RENDERER=1 and "
                          "WEBKIT_DISABLE_COMPOSITING_MODE=1. The window mode failed.",
                          compositing);
    size_t fallback = after(out, "The window mode failed; trying the chrome mode.", failed);
    EXPECT_NE(fallback, std::string::npos) << "the steps, in their order:\n" << out;

    // The same process all along, now showing the application in the browser.
    auto args = browser.waitForArgs(20s);
    ASSERT_TRUE(args) << out;
    // The browser opens a page of the runtime's that leads to the application's server.
    std::string page;
    for (const auto& arg : *args) {
        if (arg.rfind("--app=file://", 0) == 0) {
            page = testing_support::readAll(arg.substr(13));
        }
    }
    EXPECT_NE(page.find("http://127.0.0.1:"), std::string::npos)
        << "the browser was not given the application: " << json(*args) << page;
    EXPECT_FALSE(runtime.waitExit(100ms)) << "chrome mode ended at once";
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(20s), 143);
    EXPECT_TRUE(renderersOf(runtime.pid()).empty());
}

TEST(BlankWindow, APageNeverDrawnInTimeEndsInTheFixedMessageWithoutFallback) {
    DesktopSession desktop;
    desktop.startWindowManager();
    NeverDrawn app(json{{"modes", {{"window", {{"firstPaintTimeout", 1}}}}}});
    RuntimeProcess runtime(app.app.str(), {"--path=" + app.app.str()}, sessionWithout(desktop));

    ASSERT_TRUE(waitUntil(
        [&] {
            return runtime.err().find("Unable to create a webview instance") != std::string::npos ||
                   runtime.waitExit(0ms);
        },
        120s))
        << runtime.out() << runtime.err();
    EXPECT_NE(runtime.err().find("Unable to create a webview instance: Please install "
                                 "libwebkit2gtk-4.0-37 or libwebkit2gtk-4.1-0 library to run "
                                 "this application."),
              std::string::npos)
        << runtime.err();
    std::string out = runtime.out();
    size_t steps = after(out,
                         "it was not drawn within 1 second of being shown. The runtime starts "
                         "again with the DMA-BUF renderer off",
                         0);
    steps = after(out,
                  "it was not drawn within 1 second of being shown. The runtime starts again "
                  "with compositing off",
                  steps);
    steps = after(out, "The window mode failed.", steps);
    EXPECT_NE(steps, std::string::npos) << out;
    EXPECT_EQ(out.find("trying the chrome mode"), std::string::npos) << out;

    // The message waits for the user; its OK ends the runtime with status 1.
    std::string box;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto found =
                testing_support::runProgram({"xdotool", "search", "--onlyvisible", "--name",
                                             "^Unable to create a webview instance$"},
                                            desktop.env());
            box = found.out.substr(0, found.out.find('\n'));
            return found.status == 0 && !box.empty();
        },
        20s));
    EXPECT_FALSE(runtime.waitExit(100ms));
    EXPECT_EQ(
        testing_support::runProgram({"xdotool", "windowactivate", "--sync", box}, desktop.env())
            .status,
        0);
    testing_support::runProgram({"xdotool", "key", "--clearmodifiers", "Return"}, desktop.env());
    EXPECT_EQ(runtime.waitExit(20s), 1) << runtime.out();
    EXPECT_TRUE(renderersOf(runtime.pid()).empty());
}

} // namespace
