// The pointer, keyboard and displays on a real X display (run under xvfb-run with a 1280x800x24
// screen): xdotool moves and reads the pointer on the other side, and a page in the runtime's
// window receives the keys that computer.sendKey sends.
#include "api/computer/computer.h"
#include "api/computer/devices.gtk.h"
#include "api/window/window.gtk.h"
#include "core/errors.h"
#include "core/system/mainthread.h"
#include "kit/kit.h"
#include "support/child_process.h"
#include "support/native.h"
#include "support/runtime_process.h"
#include "support/test_support.h"

#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <thread>

using json = nlohmann::json;
using testing_support::commandOutput;
using namespace std::chrono_literals;

namespace {

json failure(errors::StatusCode code) {
    return kit::failure(code);
}

// The pointer as xdotool reads it: "x:12 y:34 screen:0 window:56".
std::pair<int, int> xdotoolPointer() {
    std::string where = commandOutput("xdotool getmouselocation");
    int x = -1;
    int y = -1;
    std::sscanf(where.c_str(), "x:%d y:%d", &x, &y);
    return {x, y};
}

// Main thread: the pointer as the runtime reads it.
std::pair<int, int> ourPointer() {
    json reply = testing_support::callController("computer.getMousePosition");
    return {reply["returnValue"]["x"], reply["returnValue"]["y"]};
}

// Polls `condition` (which runs on the main thread) until it holds, at most `timeout`.
bool eventuallyOnMainThread(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (mainthread::call(condition)) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class ComputerOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        mainthread::init();
        computer::setDevices(computer::makeGtkDevices());
    }
    void TearDown() override { computer::setDevices(nullptr); }
};

TEST_F(ComputerOnDisplay, DisplaysAndThePointerAgreeWithTheXServer) {
    json displays = testing_support::callController("computer.getDisplays")["returnValue"];
    ASSERT_EQ(displays.size(), 1u) << displays;
    EXPECT_EQ(displays[0]["id"], 0);
    EXPECT_EQ(displays[0]["resolution"], json({{"width", 1280}, {"height", 800}}));
    EXPECT_EQ(displays[0]["bpp"], 24);
    // The X server's own figure for the monitor: " 0: +screen 1280/339x800/212+0+0  screen".
    std::string monitor = commandOutput("xrandr --listmonitors | sed -n 2p");
    int width = 0;
    int millimetres = 0;
    size_t geometry = monitor.find(' ', monitor.find('+'));
    ASSERT_NE(geometry, std::string::npos) << monitor;
    ASSERT_EQ(std::sscanf(monitor.c_str() + geometry, " %d/%d", &width, &millimetres), 2)
        << monitor;
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(displays[0]["dpi"], std::lround(width * 25.4 / millimetres)) << monitor;
    EXPECT_TRUE(displays[0]["refreshRate"].is_number_float());

    // Moved by the runtime, read by xdotool; moved by xdotool, read by the runtime.
    EXPECT_EQ(
        testing_support::callController("computer.setMousePosition", {{"x", 300}, {"y", 200}}),
        kit::success());
    EXPECT_EQ(xdotoolPointer(), std::make_pair(300, 200));
    commandOutput("xdotool mousemove 1279 799");
    EXPECT_EQ(ourPointer(), std::make_pair(1279, 799));

    // Off every display: refused, and the pointer stays.
    for (json point : {json{{"x", -1}, {"y", 10}}, json{{"x", 1280}, {"y", 10}},
                       json{{"x", 10}, {"y", 800}}, json{{"x", 100000}, {"y", -100000}}}) {
        EXPECT_EQ(testing_support::callController("computer.setMousePosition", point),
                  failure(errors::CE_CO_UNLTOSC))
            << point;
    }
    EXPECT_EQ(xdotoolPointer(), std::make_pair(1279, 799));
    // A key the keyboard map has no key for.
    EXPECT_EQ(testing_support::callController("computer.sendKey", {{"key", 0x4F}}),
              failure(errors::CE_CO_UNLTOSK));
}

// Grabbing holds the pointer inside the main window: moved out past the right edge it comes back
// to the edge, moved inside it is left alone; released, it moves freely again.
TEST_F(ComputerOnDisplay, GrabbingHoldsThePointerInsideTheMainWindow) {
    window::setBackend(window::makeGtkBackend());
    json noWindow = mainthread::call(
        [] { return testing_support::callController("computer.setMouseGrabbing"); });
    EXPECT_EQ(noWindow, failure(errors::CE_CO_UNLTOMG));

    std::string problems;
    std::thread driver([&] {
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) {
                problems += what + "\n";
            }
        };
        // The window can be grabbed once it is on the screen.
        check(eventuallyOnMainThread([] {
                  return testing_support::callController("computer.setMouseGrabbing",
                                                         {{"grabbing", true}})
                      .contains("success");
              }),
              "never grabbed");
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
        std::tie(left, top, right, bottom) = mainthread::call([] {
            GList* windows = gtk_window_list_toplevels();
            GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(windows->data));
            g_list_free(windows);
            int x = 0;
            int y = 0;
            gdk_window_get_origin(surface, &x, &y);
            return std::make_tuple(x, y, x + gdk_window_get_width(surface) - 1,
                                   y + gdk_window_get_height(surface) - 1);
        });
        int middle = (top + bottom) / 2;
        commandOutput("xdotool mousemove " + std::to_string(right + 200) + " " +
                      std::to_string(middle));
        check(eventuallyOnMainThread([&] { return ourPointer() == std::make_pair(right, middle); }),
              "not held at the right edge " + std::to_string(right) + "; pointer at " +
                  std::to_string(xdotoolPointer().first));
        commandOutput("xdotool mousemove " + std::to_string(left + 10) + " " +
                      std::to_string(top + 10));
        check(eventuallyOnMainThread(
                  [&] { return ourPointer() == std::make_pair(left + 10, top + 10); }),
              "moved inside the window");
        check(mainthread::call([] {
                  return testing_support::callController("computer.setMouseGrabbing",
                                                         {{"grabbing", false}});
              }) == kit::success(),
              "release");
        check(mainthread::call([] {
                  return testing_support::callController("computer.setMouseGrabbing",
                                                         {{"grabbing", false}});
              }) == failure(errors::CE_CO_UNLTOMG),
              "a second release is an error");
        commandOutput("xdotool mousemove 1200 700");
        std::this_thread::sleep_for(100ms);
        check(mainthread::call(ourPointer) == std::make_pair(1200, 700), "free after release");
        mainthread::runSync([] { gtk_main_quit(); });
    });
    EXPECT_TRUE(window::init({{"url", "about:blank"}, {"title", "grab"}}));
    driver.join();
    EXPECT_EQ(problems, "");
    window::setBackend(nullptr);
}

// A page in the runtime's window, under a window manager that gives it the focus, asks for
// keys and reads what its text field received.
TEST(ComputerKeys, SendKeyTypesIntoThePage) {
    testing_support::ChildProcess manager({"openbox", "--sm-disable"});
    auto managed = [] {
        return commandOutput("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
               std::string::npos;
    };
    for (int i = 0; i < 500 && !managed(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(managed()) << manager.err();

    testing_support::TempDir app;
    app.write("corvane.config.json",
              R"({"applicationId": "t.keys", "enableServer": true, "enableNativeAPI": true,
                  "url": "/", "modes": {"window": {"title": "Keys"}}})");
    app.write("js/corvane.js", testing_support::readAll(std::string(CORVANE_SOURCE_DIR) +
                                                        "/examples/hello/resources/js/corvane.js"));
    // h, i, space, 1, 2, then Shift held around A, then Left and Delete (the key that erases
    // backwards) remove the "2": "hi 1A".
    app.write("index.html", R"(<!DOCTYPE html><input id="field">
        <script src="/js/corvane.js"></script>
        <script>
        const field = document.getElementById('field');
        const log = (message) => Corvane.call('debug.log', {message});
        const settle = () => new Promise((done) => {
            let last = null;
            const timer = setInterval(() => {
                if (field.value === last) { clearInterval(timer); done(); }
                last = field.value;
            }, 300);
        });
        Corvane.ready.then(async () => {
            while (!document.hasFocus()) await new Promise((r) => setTimeout(r, 50));
            field.focus();
            const keys = [[0x04], [0x22], [0x31], [0x12], [0x13], [0x38, 'down'], [0x00],
                          [0x38, 'up'], [0x7B], [0x33], [0x7C]];
            for (const [key, state] of keys) {
                await Corvane.computer.sendKey({key, state})
                    .catch((error) => log('sendKey failed: ' + error.code));
            }
            const missing = await Corvane.computer.sendKey({key: 0x3F}).then(
                () => 'no error', (error) => error.code);
            await settle();
            log('typed [' + field.value + '] ' + missing);
        });
        </script>)");
    testing_support::RuntimeProcess runtime(app.str(), {"--path=" + app.str()});
    EXPECT_TRUE(runtime.waitForOutput("typed [", 60s)) << runtime.out() << runtime.err();
    EXPECT_NE(runtime.out().find("typed [hi 1A] CE_CO_UNLTOSK"), std::string::npos)
        << runtime.out();
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(20s), 143);
}

} // namespace
