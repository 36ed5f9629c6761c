// Window mode on a real display (run under xvfb-run): the GTK loop serves the main thread's
// queue, and the runtime's window loads the application, whose page reaches the native API,
// with the client library it loads or the one the window injects (`cli.clientLibrary` with
// `injectClientLibrary`: the page has it before its own scripts run, without loading it).
#include "api/window/webview.gtk.h"
#include "api/window/window.gtk.h"
#include "core/system/mainthread.h"
#include "desktop.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <thread>

using json = nlohmann::json;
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

// What a packed application's context menu keeps of the menu WebKit offers for a page.
TEST(Window, TheDevelopmentEntriesLeaveTheContextMenu) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
                        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}) {
        webkit_context_menu_append(menu,
                                   action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                       ? webkit_context_menu_item_new_separator()
                                       : webkit_context_menu_item_new_from_stock_action(action));
    }
    webview::removeDevelopmentEntries(menu);
    std::vector<int> left;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        left.push_back(webkit_context_menu_item_get_stock_action(
            static_cast<WebKitContextMenuItem*>(item->data)));
    }
    EXPECT_EQ(left, (std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                      WEBKIT_CONTEXT_MENU_ACTION_PASTE}));
    g_object_unref(menu);
}

TEST(Window, TheApplicationPageReachesTheRuntimeFromTheWindow) {
    struct Case {
        const char* name;
        json config;
        const char* library; // in the repository, served as js/corvane.js
        const char* page;
        std::vector<const char*> lines; // what the page logs, in order
    } cases[] = {
        {"the page loads the library",
         {{"applicationId", "t.window"}, {"modes", {{"window", {{"title", "Window test"}}}}}},
         "/examples/hello/resources/js/corvane.js",
         R"(<!DOCTYPE html><script src="/js/corvane.js"></script>
            <script>Corvane.ready.then(() => Corvane.call('debug.log',
                {message: 'page connected in ' + CV_MODE + ' mode'}));</script>)",
         {"page connected in window mode"}},
        {"the window injects the library",
         {{"applicationId", "t.injected"},
          {"cli", {{"clientLibrary", "/js/corvane.js"}}},
          {"modes", {{"window", {{"title", "Injected"}, {"injectClientLibrary", true}}}}}},
         "/client/corvane.js",
         R"(<!DOCTYPE html><script>
            const state = Corvane.state;
            Corvane.debug.log({message: 'injected ' + CV_CINJECTED + ' in ' + CV_MODE + ' mode, ' + state})
                .then(() => Corvane.window.getTitle())
                .then((title) => Corvane.debug.log({message: 'the title is ' + title}));
         </script>)",
         {"injected true in window mode, connecting", "the title is Injected"}},
        // Bytes travel raw in binary messages both ways, exact for every size, and the error of a
        // failed read comes in a binary message too.
        {"bytes through the library",
         {{"applicationId", "t.bytes"}, {"modes", {{"window", {{"title", "Bytes"}}}}}},
         "/client/corvane.js",
         R"(<!DOCTYPE html><script>
            const binary = {sent: 0, received: 0};
            const Native = WebSocket;
            window.WebSocket = class extends Native {
                constructor(...args) {
                    super(...args);
                    this.addEventListener('message', (e) => { if (typeof e.data !== 'string') ++binary.received; });
                }
                send(data) {
                    if (typeof data !== 'string') ++binary.sent;
                    return super.send(data);
                }
            };
         </script><script src="/js/corvane.js"></script><script>
            (async () => {
                const exact = [];
                for (const size of [0, 1, 65537, 3 << 20]) {
                    const bytes = Uint8Array.from({length: size}, (_, i) => (i * 31 + (i >> 9)) & 255);
                    const file = CV_PATH + '/b' + size;
                    await Corvane.filesystem.writeBinaryFile({path: file, data: bytes});
                    const back = await Corvane.filesystem.readBinaryFile({path: file});
                    exact.push(back.length === size && back.every((b, i) => b === bytes[i]));
                }
                const missing = await Corvane.filesystem.readBinaryFile({path: CV_PATH + '/none'})
                    .catch((error) => error.code);
                await Corvane.debug.log({message: 'bytes ' + exact.join() + ' ' + missing +
                    ' raw both ways ' + (binary.sent >= 4 && binary.received >= 5)});
            })();
         </script>)",
         {"bytes true,true,true,true CE_FS_FILRDER raw both ways true"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.config.update({{"enableServer", true},
                         {"enableNativeAPI", true},
                         {"url", "/"},
                         {"tokenSecurity", "one-time"}});
        desktop::WindowApp app(
            c.config, {{"js/corvane.js",
                        testing_support::readAll(std::string(CORVANE_SOURCE_DIR) + c.library)},
                       {"index.html", c.page}});
        auto& runtime = app.process();
        for (const char* line : c.lines) {
            EXPECT_TRUE(runtime.waitForOutput(line, 60s)) << runtime.out() << runtime.err();
        }
        runtime.signal(SIGTERM);
        EXPECT_EQ(runtime.waitExit(20s), 143);
    }
}

} // namespace
