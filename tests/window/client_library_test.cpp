// The client library injected by the window (`cli.clientLibrary` with `injectClientLibrary`):
// the page has the library before its own scripts run, without loading it, and its calls reach
// the runtime.
#include "support/runtime_process.h"
#include "support/test_support.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(ClientLibrary, TheInjectedLibraryServesThePage) {
    testing_support::TempDir app;
    app.write("corvane.config.json",
              R"({"applicationId": "t.injected", "enableServer": true, "enableNativeAPI": true,
                  "url": "/", "cli": {"clientLibrary": "/js/corvane.js"},
                  "modes": {"window": {"title": "Injected", "injectClientLibrary": true}}})");
    app.write("js/corvane.js",
              testing_support::readAll(std::string(CORVANE_SOURCE_DIR) + "/client/corvane.js"));
    app.write("index.html", R"(<!DOCTYPE html><script>
        const state = Corvane.state;
        Corvane.debug.log({message: 'injected ' + CV_CINJECTED + ' in ' + CV_MODE + ' mode, ' + state})
            .then(() => Corvane.window.getTitle())
            .then((title) => Corvane.debug.log({message: 'the title is ' + title}));
    </script>)");
    testing_support::RuntimeProcess runtime(app.str(), {"--path=" + app.str()});
    ASSERT_TRUE(runtime.waitForOutput("injected true in window mode, connecting", 60s))
        << runtime.out() << runtime.err();
    EXPECT_TRUE(runtime.waitForOutput("the title is Injected", 20s)) << runtime.out();
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(20s), 143);
}

} // namespace
