// Window mode on a real display (run under xvfb-run): the GTK loop serves the main thread's
// queue, and the runtime's window loads the application, whose page reaches the native API.
#include "api/window/window.gtk.h"
#include "mainthread.h"
#include "support/runtime_process.h"
#include "support/test_support.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(Window, TheWindowLoopServesTheMainThreadQueue) {
    mainthread::init();
    window::setBackend(window::makeGtkBackend());
    std::atomic<bool> ranOnMain{false};
    std::thread caller([&] {
        // Waits in the queue until the loop runs, then ends the loop from the main thread.
        mainthread::runSync([&] {
            ranOnMain = mainthread::isMainThread();
            gtk_main_quit();
        });
    });
    EXPECT_TRUE(window::init({{"url", "about:blank"}, {"title", "queue"}}));
    caller.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(Window, TheApplicationPageConnectsFromTheWindow) {
    testing_support::TempDir app;
    app.write("corvane.config.json",
              R"({"applicationId": "t.window", "enableServer": true, "enableNativeAPI": true,
                  "url": "/", "modes": {"window": {"title": "Window test"}}})");
    app.write("js/corvane.js", testing_support::readAll(std::string(CORVANE_SOURCE_DIR) +
                                                        "/examples/hello/resources/js/corvane.js"));
    app.write("index.html", R"(<!DOCTYPE html><script src="/js/corvane.js"></script>
        <script>Corvane.ready.then(() => Corvane.call('debug.log',
            {message: 'page connected in ' + CV_MODE + ' mode'}));</script>)");
    testing_support::RuntimeProcess runtime(app.str(), {"--path=" + app.str()});
    EXPECT_TRUE(runtime.waitForOutput("page connected in window mode", 60s))
        << runtime.out() << runtime.err();
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(20s), 143);
}

} // namespace
