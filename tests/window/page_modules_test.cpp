// The client library's ES module in a real window: imported statically and dynamically at once,
// in either order, it gives one client (WebKitGTK once let the dynamic import resolve before the
// module had run); an error at the top level of a page's module reaches the terminal under the
// development loop; a link that started the application reaches the page's appOpen handler,
// made after the library had connected, and app.getLaunch.
#include "support/runtime_process.h"
#include "support/test_support.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::string clientFile(const char* name) {
    return testing_support::readAll(std::string(CORVANE_SOURCE_DIR) + "/client/" + name);
}

// The classic library connects first, in the head; the modules below listen later.
const char* const kModulesPage = R"(<!DOCTYPE html>
<script src="/js/corvane.js"></script>
<script type="module">
  import Corvane, { app, events } from '/js/corvane.mjs';
  // Heard only once a call has been answered: the launch's appOpen came before.
  await Corvane.debug.log({ message: 'listening late' });
  events.on('appOpen', async ({ urls, args }) => {
    const launch = await app.getLaunch();
    await Corvane.debug.log({ message: 'opened ' + urls.join() + ' args ' + args.join() +
                              ' launch ' + launch.urls.join() });
  });
</script>
<script type="module" src="/static.js"></script>
<script type="module">
  // Made while the other scripts' static imports may still be evaluating.
  import('/js/corvane.mjs').then(async (module) => {
    // Until the library has run, the module's exports are stand-ins that wait for it.
    await module.ready;
    await module.default.debug.log({ message: 'dynamic import ' + (module.default === window.Corvane) + ' ' +
                                     (module.filesystem === window.Corvane.filesystem) });
  },
    (error) => window.Corvane.debug.log({ message: 'dynamic import failed ' + error.message }));
</script>
<script type="module" src="/throws.js"></script>)";

TEST(PageModules, OneClientInAnyImportOrderAndTopLevelErrorsReachTheTerminal) {
    for (bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "the module alone" : "after the classic library");
        testing_support::TempDir app;
        app.write("corvane.config.json",
                  R"({"applicationId": "t.modules", "enableServer": true, "enableNativeAPI": true,
                      "tokenSecurity": "none", "url": "/", "protocols": ["notes"]})");
        app.write("js/corvane.js", clientFile("corvane.js"));
        app.write("js/corvane.mjs", clientFile("corvane.mjs"));
        std::string page = kModulesPage;
        if (alone) {
            // Without the classic script the module loads the library itself.
            page.erase(page.find("<script src=\"/js/corvane.js\"></script>"),
                       std::string("<script src=\"/js/corvane.js\"></script>").size());
        }
        app.write("index.html", page);
        app.write("static.js", R"(import Corvane, { filesystem } from '/js/corvane.mjs';
            const module = await import('/js/corvane.mjs');
            await Corvane.ready;
            await Corvane.debug.log({ message: 'static import ' + (Corvane === window.Corvane) + ' ' +
                                      (module.default === Corvane) + ' ' + typeof filesystem.readFile });)");
        app.write("throws.js", R"(import Corvane from '/js/corvane.mjs';
            throw new Error('trouble at the top level ' + typeof Corvane.app.exit);)");
        testing_support::RuntimeProcess runtime(
            app.str(), {"--path=" + app.str(), "--watch", "notes://todo", "--window-width=500"});
        EXPECT_TRUE(runtime.waitForOutput("static import true true function", 60s))
            << runtime.out() << runtime.err();
        EXPECT_TRUE(runtime.waitForOutput("dynamic import true true", 20s)) << runtime.out();
        EXPECT_TRUE(runtime.waitForOutput("trouble at the top level function", 20s))
            << runtime.out();
        EXPECT_TRUE(
            runtime.waitForOutput("opened notes://todo args notes://todo launch notes://todo", 20s))
            << runtime.out();
        EXPECT_EQ(runtime.out().find("failed"), std::string::npos) << runtime.out();
        runtime.signal(SIGTERM);
        EXPECT_EQ(runtime.waitExit(20s), 143);
    }
}

} // namespace
