// The window module without a display: the start-up sequence, the saved state, the state
// events, the new-window policy, the menu and every window.* method, driven through the router
// against the recording fake window.
#include "api/window/window.h"
#include "app/globals.h"
#include "core/config/settings.h"
#include "core/errors.h"
#include "kit/kit.h"
#include "support/bundles.h"
#include "support/fakes.h"
#include "support/fakes_window.h"
#include "support/native.h"

#include <filesystem>
#include <fstream>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::FakeWindow;
using testing_support::RecordingSink;
using testing_support::Use;

namespace {

using testing_support::kWindowApi;
const std::string kIconPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of an image";

json missing(const char* name) {
    return {{"error", errors::makeMissingArgErrorPayload(name)}};
}

// The calls the fake received, without the reads that only answer from its state.
std::vector<std::string> changes(const FakeWindow& fake) {
    std::vector<std::string> names;
    for (const auto& name : fake.names()) {
        if (name != "getFrame" && name != "getTitle") {
            names.push_back(name);
        }
    }
    return names;
}

class WindowModule : public testing_support::RuntimeTest {
protected:
    // Starts the runtime with `config` and runs window mode against the fake until its loop
    // "ends" (at once).
    bool open(const std::string& config) {
        start(config);
        json options =
            settings::getConfig().value("modes", json::object()).value("window", json::object());
        options["url"] = "http://127.0.0.1:1/";
        return window::init(options, settings::getGlobalVars);
    }
    std::string stateFile() const { return app.str() + "/.tmp/window_state.config.json"; }
};

TEST_F(WindowModule, StartsWithTheDefaultsInOrder) {
    Use<FakeWindow> fake;
    ASSERT_TRUE(open(R"({"defaultMode": "window"})"));
    EXPECT_EQ(changes(*fake), (std::vector<std::string>{"create", "setTitle", "setSize", "move",
                                                        "navigate", "show", "run"}));
    EXPECT_EQ(fake->title, "Corvanejs");
    EXPECT_EQ(fake->frame.width, 800);
    EXPECT_EQ(fake->frame.height, 600);
    // Without centre, position or saved state the window sits at the display's top-left.
    EXPECT_EQ(fake->frame.x, 0);
    EXPECT_EQ(fake->frame.y, 0);
    EXPECT_EQ(fake->url, "http://127.0.0.1:1/");
    EXPECT_TRUE(fake->visible);
    EXPECT_FALSE(fake->engine.debug);
    EXPECT_TRUE(fake->scripts.empty());
    EXPECT_FALSE(window::isSavedStateLoaded());
}

TEST_F(WindowModule, EveryOptionReachesTheWindow) {
    Use<FakeWindow> fake;
    app.write("icon.png", kIconPng);
    app.write("inject.js", "window.injected = 1;");
    app.write("client.js", "window.client = 1;");
    ASSERT_TRUE(open(R"({"defaultMode": "window", "cli": {"clientLibrary": "/client.js"},
        "modes": {"window": {"title": "T", "width": 500, "height": 400, "minWidth": 100,
        "minHeight": 90, "maxWidth": 900, "maxHeight": 800, "resizable": false, "x": 5, "y": 6,
        "hidden": true, "maximize": true, "fullScreen": true, "icon": "/icon.png",
        "alwaysOnTop": true, "borderless": true, "skipTaskbar": true, "transparent": true,
        "enableInspector": true, "openInspectorOnStartup": false, "emitDropEvents": true,
        "webviewArgs": "--x", "extendUserAgentWith": "App/2", "injectGlobals": true,
        "injectClientLibrary": true, "injectScript": "/inject.js"}}})"));
    EXPECT_EQ(changes(*fake),
              (std::vector<std::string>{"create", "setTitle", "extendUserAgent", "setSize",
                                        "addUserScript", "addUserScript", "addUserScript", "move",
                                        "maximize", "setFullScreen", "setIcon", "setAlwaysOnTop",
                                        "setBorderless", "setSkipTaskbar", "navigate", "run"}));
    EXPECT_EQ(fake->calls()[0].args, json({{"debug", true},
                                           {"emitDropEvents", true},
                                           {"openInspectorOnStartup", false},
                                           {"transparent", true},
                                           {"webviewArgs", "--x"}}));
    EXPECT_EQ(fake->calls()[3].args, json({{"width", 500},
                                           {"height", 400},
                                           {"minWidth", 100},
                                           {"minHeight", 90},
                                           {"maxWidth", 900},
                                           {"maxHeight", 800},
                                           {"resizable", false}}));
    EXPECT_EQ(fake->userAgent, "FakeAgent/1.0 App/2");
    EXPECT_FALSE(fake->visible);
    EXPECT_EQ(fake->frame.x, 5);
    EXPECT_EQ(fake->frame.y, 6);
    EXPECT_EQ(fake->icon, kIconPng);
    // The globals once, with the one-time token; the client library reads them; then the
    // user script.
    ASSERT_EQ(fake->scripts.size(), 3u);
    EXPECT_NE(fake->scripts[0].find("var CV_MODE='window';"), std::string::npos);
    EXPECT_NE(fake->scripts[0].find("var CV_GINJECTED = true;"), std::string::npos);
    EXPECT_EQ(fake->scripts[0].find("var CV_TOKEN='';"), std::string::npos);
    EXPECT_NE(fake->scripts[0].find("var CV_TOKEN='"), std::string::npos);
    EXPECT_EQ(fake->scripts[1], "var CV_CINJECTED = true;window.client = 1;");
    EXPECT_EQ(fake->scripts[2], "var CV_SINJECTED = true;window.injected = 1;");
}

// Without the globals injected, the client library brings its own, with the token.
TEST_F(WindowModule, AnInjectedLibraryAloneCarriesTheGlobals) {
    Use<FakeWindow> fake;
    app.write("client.js", "window.client = 1;");
    ASSERT_TRUE(open(R"({"defaultMode": "window", "cli": {"clientLibrary": "/client.js"},
        "modes": {"window": {"injectClientLibrary": true}}})"));
    ASSERT_EQ(fake->scripts.size(), 1u);
    EXPECT_NE(fake->scripts[0].find("var CV_CINJECTED = true;window.client = 1;"),
              std::string::npos);
    EXPECT_NE(fake->scripts[0].find("var CV_OS="), std::string::npos);
    EXPECT_EQ(fake->scripts[0].find("var CV_TOKEN='';"), std::string::npos);
}

TEST_F(WindowModule, MissingInjectedFilesAndBadIconsAreSkipped) {
    Use<FakeWindow> fake;
    app.write("bad.png", "not an image");
    ASSERT_TRUE(open(R"({"defaultMode": "window", "cli": {"clientLibrary": "/none.js"},
        "modes": {"window": {"icon": "/bad.png", "injectClientLibrary": true,
        "injectScript": "/none.js", "width": -5, "title": 7}}})"));
    EXPECT_TRUE(fake->scripts.empty());
    EXPECT_TRUE(fake->icon.empty());
    // Sizes no window can have, and values of the wrong type, fall back to the defaults.
    EXPECT_EQ(fake->frame.width, 800);
    EXPECT_EQ(fake->title, "Corvanejs");
    EXPECT_TRUE(fake->visible);
}

TEST_F(WindowModule, NoDisplayMeansNoWindowAndNothingElse) {
    Use<FakeWindow> fake;
    fake->opens = false;
    EXPECT_FALSE(open(kWindowApi));
    EXPECT_EQ(fake->names(), std::vector<std::string>{"create"});
}

TEST_F(WindowModule, TheLogicalPixelRuleScalesTheSize) {
    Use<FakeWindow> fake;
    fake->scale = 2;
    ASSERT_TRUE(open(R"({"defaultMode": "window", "enableNativeAPI": true,
        "modes": {"window": {"useLogicalPixels": true, "width": 800, "height": 600}}})"));
    EXPECT_EQ(fake->frame.width, 1600);
    EXPECT_EQ(callNative("window.getSize")["returnValue"]["width"], 800);
    callNative("window.setSize", {{"width", 300}, {"height", -1}, {"minWidth", 50}});
    EXPECT_EQ(fake->frame.width, 600);
}

// The saved state: what each file gives, with the centre option on.
TEST_F(WindowModule, SavedStateCases) {
    struct Case {
        const char* file; // null: no file
        bool loaded;
        int x, y, width, height;
        bool maximized;
    } cases[] = {
        {nullptr, false, 560, 240, 800, 600, false},
        {R"({"x": 10, "y": 20, "width": 300, "height": 200, "maximize": true})", true, 10, 20, 300,
         200, true},
        // x and y are taken, the load fails, so the window is still centred.
        {R"({"x": 10, "y": 20, "maximize": false})", false, 560, 240, 800, 600, false},
        {R"({"x": 10, "y": "20", "width": 300, "height": 200, "maximize": true})", false, 560, 240,
         800, 600, false},
        {"{not json", false, 560, 240, 800, 600, false},
        {R"([1, 2])", false, 560, 240, 800, 600, false},
        {R"({"x": 1, "y": 2, "width": 0, "height": 200, "maximize": false})", false, 560, 240, 800,
         600, false},
    };
    for (const auto& c : cases) {
        Use<FakeWindow> fake;
        std::filesystem::remove_all(app.path() / ".tmp");
        if (c.file) {
            app.write(".tmp/window_state.config.json", c.file);
        }
        ASSERT_TRUE(open(R"({"defaultMode": "window", "modes": {"window": {"center": true}}})"));
        std::string label = c.file ? c.file : "(no file)";
        EXPECT_EQ(window::isSavedStateLoaded(), c.loaded) << label;
        EXPECT_EQ(fake->frame.x, c.x) << label;
        EXPECT_EQ(fake->frame.y, c.y) << label;
        EXPECT_EQ(fake->frame.width, c.width) << label;
        EXPECT_EQ(fake->frame.height, c.height) << label;
        EXPECT_EQ(fake->maximized, c.maximized) << label;
    }
}

TEST_F(WindowModule, SavedStateIsIgnoredWhenSwitchedOffAndWrittenOnSave) {
    Use<FakeWindow> fake;
    app.write(".tmp/window_state.config.json",
              R"({"x": 10, "y": 20, "width": 300, "height": 200, "maximize": false})");
    ASSERT_TRUE(open(R"({"defaultMode": "window",
        "modes": {"window": {"useSavedState": false, "minWidth": 100, "minHeight": 100}}})"));
    EXPECT_FALSE(window::isSavedStateLoaded());
    EXPECT_EQ(fake->frame.width, 800);
    fake->frame = {33, 44, 640, 420};
    fake->maximized = true;
    window::__saveWindowProps();
    json saved = json::parse(testing_support::readAll(stateFile()));
    EXPECT_EQ(saved, json({{"x", 33},
                           {"y", 44},
                           {"width", 640},
                           {"height", 420},
                           {"minWidth", 100},
                           {"minHeight", 100},
                           {"maxWidth", -1},
                           {"maxHeight", -1},
                           {"resizable", true},
                           {"maximize", true}}));
}

TEST_F(WindowModule, StateCodesBecomeEvents) {
    Use<FakeWindow> fake;
    ASSERT_TRUE(open(R"({"defaultMode": "window", "enableServer": true, "enableNativeAPI": true,
        "modes": {"window": {"exitProcessOnClose": false}}})"));
    RecordingSink sink;
    const char* expected[] = {"windowClose",           "windowFocus",          "windowBlur",
                              "windowFullScreenEnter", "windowFullScreenExit", "windowMinimize",
                              "windowRestore",         "windowShow",           "windowHide",
                              "windowMaximize"};
    for (int code = 0; code <= 9; ++code) {
        fake->slots.windowStateChange(code);
    }
    fake->slots.windowStateChange(42);
    ASSERT_EQ(sink.sent().size(), 20u);
    for (int code = 0; code <= 9; ++code) {
        auto message = sink.sent()[code * 2]["message"];
        EXPECT_EQ(message, json({{"event", expected[code]}, {"data", nullptr}}));
    }
    // Re-opening the application brings the window to the front.
    fake->slots.windowStateChange(window::stateReopen);
    EXPECT_EQ(fake->names().back(), "focus");

    fake->slots.filesDropped({"/tmp/a b.txt", "/tmp/ü"});
    EXPECT_EQ(sink.toAppsNamed("filesDropped"),
              std::vector<json>{json({"/tmp/a b.txt", "/tmp/ü"})});

    fake->slots.rendererRestart("crashed", "http://127.0.0.1:1/", false);
    EXPECT_TRUE(sink.toAppsNamed("windowRendererRestart").empty());
    fake->slots.rendererRestart("crashed", "http://127.0.0.1:1/", true);
    EXPECT_EQ(sink.toAppsNamed("windowRendererRestart"),
              std::vector<json>{json({{"reason", "crashed"}, {"url", "http://127.0.0.1:1/"}})});
}

TEST_F(WindowModule, NewWindowPolicies) {
    struct Case {
        const char* policy;
        const char* url;
        bool handled;
        bool reported;
    } cases[] = {
        {"custom", "https://example.org/x", true, true},
        {"Custom", "https://example.org/x", false, false},
        {"", "https://example.org/x", false, false},
        // Only web and mail addresses go to the desktop: this one is refused, not opened.
        {"browser", "file:///etc/passwd", true, false},
    };
    for (const auto& c : cases) {
        Use<FakeWindow> fake;
        ASSERT_TRUE(open(std::string(R"({"defaultMode": "window", "modes": {"window":
            {"newWindowPolicy": ")") +
                         c.policy + R"("}}})"));
        RecordingSink sink;
        EXPECT_EQ(fake->slots.handleNewWindow(c.url), c.handled) << c.policy;
        EXPECT_EQ(sink.toAppsNamed("newWindowRequest").size(), c.reported ? 1u : 0u) << c.policy;
    }
}

// Under the "browser" policy the window still shows the application's own pages, about: and
// blob: pages of its origin, its start page's origin and the origins of the allow list; other
// addresses leave the window (web and mail addresses for the desktop's browser, which the
// window test runs; the others for nothing).
TEST_F(WindowModule, NavigationPolicies) {
    struct Case {
        const char* options;
        const char* url;
        bool leaves;
    } cases[] = {
        {R"({})", "data:text/html,x", false},
        {R"({"navigationPolicy": "allow"})", "ftp://elsewhere.example/", false},
        {R"({"navigationPolicy": "browser"})", "http://127.0.0.1:1/other.html", false},
        {R"({"navigationPolicy": "browser"})", "blob:http://127.0.0.1:1/0f3c", false},
        {R"({"navigationPolicy": "browser"})", "about:blank", false},
        {R"({"navigationPolicy": "browser"})", "data:text/html,x", true},
        {R"({"navigationPolicy": "browser"})", "blob:null/0f3c", true},
        {R"({"navigationPolicy": "browser"})", "file:///etc/passwd", true},
        {R"({"navigationPolicy": "browser", "navigationAllowList": ["https://Login.example.com:443"]})",
         "https://login.example.com/sign-in", false},
        {R"({"navigationPolicy": "browser", "navigationAllowList": ["https://login.example.com"]})",
         "ftp://login.example.com/", true},
        // A policy the runtime does not know is the stricter one.
        {R"({"navigationPolicy": "Browser"})", "data:text/html,x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.url);
        Use<FakeWindow> fake;
        ASSERT_TRUE(open(std::string(R"({"defaultMode": "window", "modes": {"window": )") +
                         c.options + "}}"));
        EXPECT_EQ(fake->slots.handleNavigation(c.url), c.leaves);
    }
}

// Each permission is denied unless configured; "ask" asks the user, whose answer holds for the
// run; a page of another origin than the application's gets nothing.
TEST_F(WindowModule, PermissionPolicies) {
    Use<FakeWindow> fake;
    ASSERT_TRUE(open(R"({"defaultMode": "window", "enableServer": true, "modes": {"window":
        {"permissions": {"geolocation": "allow", "camera": "ask", "microphone": "allow",
                         "notifications": "ask", "pointerLock": "deny", "telepathy": "allow",
                         "clipboardRead": true}}}})"));
    auto origins = settings::getAppOrigins();
    ASSERT_FALSE(origins.empty());
    std::string page = origins[0] + "/index.html";
    using Names = std::vector<std::string>;
    auto decide = [&](const Names& names, const std::string& url) {
        return fake->slots.decidePermission(names, url);
    };
    EXPECT_EQ(decide({"geolocation"}, page), window::permissionAllow);
    EXPECT_EQ(decide({"geolocation"}, "http://elsewhere.example/"), window::permissionDeny);
    EXPECT_EQ(decide({"pointerLock"}, page), window::permissionDeny);
    EXPECT_EQ(decide({"clipboardRead"}, page), window::permissionDeny);
    EXPECT_EQ(decide({"deviceInfo"}, page), window::permissionDeny);
    EXPECT_EQ(decide({}, page), window::permissionDeny);
    // Camera and microphone together: asked, since one of them is.
    EXPECT_EQ(decide({"camera", "microphone"}, page), window::permissionAsk);
    EXPECT_EQ(decide({"camera", "pointerLock"}, page), window::permissionDeny);
    fake->slots.permissionAnswered({"camera", "microphone"}, true);
    EXPECT_EQ(decide({"camera", "microphone"}, page), window::permissionAllow);
    EXPECT_EQ(decide({"notifications"}, page), window::permissionAsk);
    fake->slots.permissionAnswered({"notifications"}, false);
    EXPECT_EQ(decide({"notifications"}, page), window::permissionDeny);
}

// Each download reaches pages as events: its progress, then its end.
TEST_F(WindowModule, DownloadsBecomeEvents) {
    Use<FakeWindow> fake;
    ASSERT_TRUE(
        open(R"({"defaultMode": "window", "modes": {"window": {"downloadPolicy": "folder"}}})"));
    EXPECT_EQ(fake->engine.downloadPolicy, window::downloadFolder);
    RecordingSink sink;
    fake->slots.download({"http://127.0.0.1:1/a.bin", "/d/a.bin", 10, 20, "progress", ""});
    fake->slots.download({"http://127.0.0.1:1/a.bin", "/d/a.bin", 20, 20, "completed", ""});
    fake->slots.download({"http://127.0.0.1:1/b.bin", "", 0, 0, "failed", "gone"});
    EXPECT_EQ(sink.toAppsNamed("downloadProgress"),
              std::vector<json>{json({{"url", "http://127.0.0.1:1/a.bin"},
                                      {"path", "/d/a.bin"},
                                      {"received", 10},
                                      {"total", 20}})});
    EXPECT_EQ(sink.toAppsNamed("downloadEnd"),
              (std::vector<json>{json({{"url", "http://127.0.0.1:1/a.bin"},
                                       {"path", "/d/a.bin"},
                                       {"status", "completed"}}),
                                 json({{"url", "http://127.0.0.1:1/b.bin"},
                                       {"path", ""},
                                       {"status", "failed"},
                                       {"error", "gone"}})}));
}

// A download's name longer than its folder's file system takes is cut short, never inside a
// character, its extension and its copy's number kept.
TEST(DownloadNames, AreCutToWhatTheFileSystemTakes) {
    auto times = [](const std::string& text, int n) {
        std::string all;
        for (int i = 0; i < n; ++i) {
            all += text;
        }
        return all;
    };
    std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC";
    struct Case {
        std::string name;
        size_t limit;
        int copy;
        std::string expected;
    } cases[] = {
        {"report.txt", 255, 0, "report.txt"},
        {"report.txt", 255, 2, "report (2).txt"},
        {".bashrc", 255, 1, ".bashrc (1)"},
        {times("a", 300) + ".pdf", 255, 0, times("a", 251) + ".pdf"},
        {"abcdefghijklmnopqrstuvwxyz.txt", 16, 0, "abcdefghijkl.txt"},
        // 247 bytes of room for two-byte characters, 251 for three-byte ones.
        {times(e, 200) + ".txt", 255, 3, times(e, 123) + " (3).txt"},
        {times(euro, 100) + ".txt", 255, 0, times(euro, 83) + ".txt"},
        // An "extension" that would leave no room is part of the name.
        {"a." + times("b", 300), 255, 0, "a." + times("b", 253)},
    };
    for (const auto& c : cases) {
        std::string name = window::downloadName(c.name, c.limit, c.copy);
        EXPECT_EQ(name, c.expected) << c.name.substr(0, 40) << " " << c.copy;
        EXPECT_LE(name.size(), c.limit);
    }
}

// A packed application's context menu has no reload or inspector entries, unless it enables
// the inspector; the application's folder (development) keeps them.
TEST_F(WindowModule, DevelopmentMenuEntriesInPackedApplications) {
    struct Case {
        const char* window;
        const char* resources;
        bool developmentMenu;
    } cases[] = {
        {"{}", "directory", true},
        {"{}", "bundle", false},
        {R"({"enableInspector": true})", "bundle", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.resources);
        Use<FakeWindow> fake;
        std::string config =
            std::string(R"({"defaultMode": "window", "modes": {"window": )") + c.window + "}}";
        app.write(
            "resources.cor",
            testing_support::makeImage(
                json({{"files",
                       {{"corvane.config.json", {{"size", config.size()}, {"offset", "0"}}}}}})
                    .dump(),
                config));
        start(config, {std::string("--res-mode=") + c.resources});
        json options = settings::getConfig()["modes"]["window"];
        options["url"] = "http://127.0.0.1:1/";
        ASSERT_TRUE(window::init(options, settings::getGlobalVars));
        EXPECT_EQ(fake->engine.developmentMenu, c.developmentMenu);
    }
}

// Every method of the window API, called as a page calls it.
TEST_F(WindowModule, EveryMethodThroughTheRouter) {
    start(R"({"defaultMode": "window", "enableNativeAPI": true})");
    Use<FakeWindow> fake;
    RecordingSink sink;
    app.write("icon.png", kIconPng);
    app.write("text.png", "plain text");
    app.write("huge.png", kIconPng + std::string(9 * 1024 * 1024, 'x'));
    std::string shot = app.str() + "/shot.png";
    fake->visible = true;
    struct Case {
        const char* method;
        json data;
        json reply;
        std::vector<std::string> calls; // what reached the window, reads left out
    } cases[] = {
        {"window.setTitle", {{"title", "Ti"}}, kit::success(), {"setTitle"}},
        {"window.getTitle", nullptr, kit::success("Ti"), {}},
        {"window.maximize", nullptr, kit::success(), {"maximize"}},
        {"window.maximize", nullptr, kit::success(), {}},
        {"window.isMaximized", nullptr, kit::success(true), {}},
        {"window.unmaximize", nullptr, kit::success(), {"unmaximize"}},
        {"window.unmaximize", nullptr, kit::success(), {}},
        {"window.minimize", nullptr, kit::success(), {"minimize"}},
        {"window.isMinimized", nullptr, kit::success(true), {}},
        {"window.unminimize", nullptr, kit::success(), {"unminimize"}},
        {"window.isVisible", nullptr, kit::success(true), {}},
        {"window.hide", nullptr, kit::success(), {"hide"}},
        {"window.hide", nullptr, kit::success(), {}},
        {"window.show", nullptr, kit::success(), {"show"}},
        {"window.setFullScreen", nullptr, kit::success(), {"setFullScreen"}},
        {"window.isFullScreen", nullptr, kit::success(true), {}},
        {"window.exitFullScreen", nullptr, kit::success(), {"exitFullScreen"}},
        {"window.focus", nullptr, kit::success(), {"focus"}},
        {"window.setIcon", {{"icon", "/icon.png"}}, kit::success(), {"setIcon"}},
        {"window.setIcon", nullptr, missing("icon"), {}},
        {"window.setIcon",
         {{"icon", "/none.png"}},
         kit::failure(errors::CE_FS_FILRDER, "/none.png"),
         {}},
        {"window.setIcon",
         {{"icon", "/text.png"}},
         kit::failure(errors::CE_RS_UNBLDRE, "/text.png"),
         {"setIcon"}},
        {"window.setIcon",
         {{"icon", "/huge.png"}},
         kit::failure(errors::CE_RS_UNBLDRE, "/huge.png"),
         {}},
        {"window.setBadge", {{"count", 3}}, kit::success(), {}},
        {"window.setBadge", {{"count", 0}}, kit::success(), {}},
        {"window.setBadge", {{"count", 3.0}}, missing("count"), {}},
        {"window.setBadge", {{"count", -1}}, missing("count"), {}},
        {"window.setBadge", {{"count", "3"}}, missing("count"), {}},
        {"window.setBadge", nullptr, missing("count"), {}},
        {"window.move", {{"x", 10}, {"y", 20}}, kit::success(), {"move"}},
        {"window.move", {{"x", 10}}, missing("y"), {}},
        {"window.move", {{"y", 10}}, missing("x"), {}},
        {"window.move", {{"x", "10"}, {"y", 1}}, errorReply(errors::CE_RT_NATRTER), {}},
        {"window.move", {{"x", 100000}, {"y", -100000}}, kit::success(), {"move"}},
        {"window.beginDrag", nullptr, kit::success(), {"beginDrag"}},
        {"window.getPosition", nullptr, kit::success(json{{"x", 100000}, {"y", -100000}}), {}},
        {"window.center", nullptr, kit::success(), {"move"}},
        {"window.getPosition", nullptr, kit::success(json{{"x", 640}, {"y", 300}}), {}},
        {"window.setAlwaysOnTop", nullptr, kit::success(), {"setAlwaysOnTop"}},
        {"window.setBorderless", nullptr, kit::success(), {"setBorderless"}},
        {"window.snapshot", {{"path", shot}}, kit::success(), {"snapshot"}},
        {"window.snapshot", nullptr, missing("path"), {}},
        {"window.snapshot",
         {{"path", app.str() + "/no/such/dir/s.png"}},
         kit::failure(errors::CE_WI_UNBSWSR, app.str() + "/no/such/dir/s.png"),
         {"snapshot"}},
        {"window.setMainMenu", json::array(), kit::success(), {"setMainMenu"}},
        {"window.setMainMenu", {{"text", "not an array"}}, errorReply(errors::CE_RT_NATRTER), {}},
        {"window.print", nullptr, kit::success(), {"print"}},
    };
    for (const auto& c : cases) {
        size_t before = fake->names().size();
        EXPECT_EQ(callNative(c.method, c.data), c.reply) << c.method << " " << c.data;
        std::vector<std::string> after;
        auto names = fake->names();
        for (size_t i = before; i < names.size(); ++i) {
            if (names[i] != "getFrame" && names[i] != "getTitle") {
                after.push_back(names[i]);
            }
        }
        EXPECT_EQ(after, c.calls) << c.method << " " << c.data;
    }
    EXPECT_TRUE(fake->onTop);
    EXPECT_TRUE(fake->borderless);
    EXPECT_TRUE(fake->printing);
    EXPECT_TRUE(std::filesystem::exists(shot));
    EXPECT_FALSE(std::filesystem::exists(app.path() / "no"));
    EXPECT_EQ(callNative("window.setAlwaysOnTop", {{"onTop", false}}), kit::success());
    EXPECT_FALSE(fake->onTop);
    EXPECT_EQ(callNative("window.setBorderless", {{"borderless", false}}), kit::success());
    EXPECT_FALSE(fake->borderless);
    // Showing and hiding report themselves; the others come from the window system.
    std::vector<std::string> events;
    for (const auto& entry : sink.sent()) {
        if (entry["to"] == "apps") {
            events.push_back(entry["message"]["event"]);
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"windowHide", "windowShow"}));
    // Without a title the window's title is emptied.
    EXPECT_EQ(callNative("window.setTitle"), kit::success());
    EXPECT_EQ(fake->title, "");
}

TEST_F(WindowModule, SetSizeChecksEveryField) {
    start(kWindowApi);
    Use<FakeWindow> fake;
    struct Case {
        json data;
        json reply;
    } cases[] = {
        {{{"width", -5}}, missing("width")},
        {{{"width", 0}}, missing("width")},
        {{{"height", 0}}, missing("height")},
        {{{"width", 2147483648LL}}, missing("width")},
        {{{"width", 40000}}, missing("width")},
        {{{"width", 1.5}}, errorReply(errors::CE_RT_NATRTER)},
        {{{"minWidth", -2}}, missing("minWidth")},
        {{{"maxHeight", 0}}, missing("maxHeight")},
        {{{"minWidth", 500}, {"maxWidth", 400}}, missing("minWidth")},
        {{{"minHeight", 500}, {"maxHeight", 400}}, missing("minHeight")},
        {{{"resizable", "no"}}, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callNative("window.setSize", c.data), c.reply) << c.data;
    }
    EXPECT_TRUE(fake->names().empty()) << "a refused size must not reach the window";

    // Given fields replace the whole record; the rest fall back to "not set" and resizable.
    EXPECT_EQ(callNative("window.setSize", {{"width", 700},
                                            {"height", 500},
                                            {"minWidth", 0},
                                            {"minHeight", 10},
                                            {"resizable", false}}),
              kit::success());
    EXPECT_EQ(callNative("window.getSize"), kit::success(json{{"width", 700},
                                                              {"height", 500},
                                                              {"minWidth", 0},
                                                              {"minHeight", 10},
                                                              {"maxWidth", -1},
                                                              {"maxHeight", -1},
                                                              {"resizable", false}}));
    // Only `resizable`: the frame stays, the style changes.
    EXPECT_EQ(callNative("window.setSize", {{"resizable", true}}), kit::success());
    EXPECT_EQ(fake->calls().back().args, json({{"width", -1},
                                               {"height", -1},
                                               {"minWidth", -1},
                                               {"minHeight", -1},
                                               {"maxWidth", -1},
                                               {"maxHeight", -1},
                                               {"resizable", true}}));
    EXPECT_EQ(fake->frame.width, 700);
    // The user resized the window: the new size is reported with the limits last set.
    fake->frame.width = 1000;
    EXPECT_EQ(callNative("window.getSize")["returnValue"]["width"], 1000);
}

TEST_F(WindowModule, SnapshotsStayInsideTheFilesystemScopes) {
    Use<FakeWindow> fake;
    start(std::string(R"({"defaultMode": "window", "enableNativeAPI": true,
        "filesystemScopes": {")") +
          app.str() + R"(/shots": "read-write"}})");
    std::filesystem::create_directories(app.path() / "shots");
    EXPECT_EQ(callNative("window.snapshot", {{"path", app.str() + "/shots/a.png"}}),
              kit::success());
    EXPECT_EQ(callNative("window.snapshot", {{"path", app.str() + "/elsewhere.png"}}),
              kit::failure(errors::CE_FS_SCOPERR, app.str() + "/elsewhere.png"));
    EXPECT_FALSE(std::filesystem::exists(app.path() / "elsewhere.png"));
}

TEST(WindowTable, EveryMethodRunsOnTheMainThread) {
    std::vector<std::string> names;
    for (const auto& row : window::methods()) {
        names.push_back(row.name);
        EXPECT_EQ(row.thread, kit::Thread::main) << row.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "window.setTitle",      "window.getTitle",       "window.maximize",
                         "window.isMaximized",   "window.unmaximize",     "window.minimize",
                         "window.unminimize",    "window.isMinimized",    "window.isVisible",
                         "window.show",          "window.hide",           "window.isFullScreen",
                         "window.setFullScreen", "window.exitFullScreen", "window.focus",
                         "window.setIcon",       "window.setBadge",       "window.move",
                         "window.beginDrag",     "window.center",         "window.setSize",
                         "window.getSize",       "window.getPosition",    "window.setAlwaysOnTop",
                         "window.setBorderless", "window.snapshot",       "window.setMainMenu",
                         "window.print",         "window.create",         "window.list",
                         "window.close",         "window.postMessage"}));
}

json nested(int depth) {
    json menu = json::array({{{"id", "leaf"}, {"text", "Leaf"}}});
    for (int level = 1; level < depth; ++level) {
        menu = json::array({{{"text", "Level " + std::to_string(level)}, {"menuItems", menu}}});
    }
    return menu;
}

TEST_F(WindowModule, MenusOfEveryShape) {
    start(kWindowApi);
    Use<FakeWindow> fake;
    RecordingSink sink;
    json menu = json::array({
        {{"text", "File"},
         {"menuItems",
          json::array({{{"id", "open"}, {"text", "Open"}, {"shortcut", "o"}},
                       {{"text", "-"}, {"menuItems", json::array({{{"text", "ignored"}}})}},
                       {{"text", "No id"}},
                       {{"id", "same"}, {"text", "One"}, {"isChecked", true}},
                       {{"id", "same"}, {"text", "Two"}, {"isDisabled", true}},
                       {{"text", "Copy"}, {"action", "copy:"}}})}},
        {{"text", "Empty"}, {"menuItems", json::array()}},
    });
    ASSERT_EQ(callNative("window.setMainMenu", menu), kit::success());
    ASSERT_EQ(fake->menu.size(), 2u);
    const window::Menu& file = fake->menu[0].submenu;
    ASSERT_EQ(file.size(), 6u);
    EXPECT_TRUE(file[1].separator);
    EXPECT_FALSE(file[1].hasSubmenu);
    EXPECT_TRUE(fake->menu[1].hasSubmenu);
    EXPECT_TRUE(fake->menu[1].submenu.empty());
    EXPECT_EQ(file[0].item->shortcut, "o");
    EXPECT_EQ(file[5].item->action, "copy:");
    // A click reports the item as it was built; ids are neither required nor unique.
    for (size_t i : {0u, 2u, 3u, 4u}) {
        file[i].item->callback(*file[i].item);
    }
    EXPECT_EQ(sink.toAppsNamed("mainMenuItemClicked"),
              (std::vector<json>{
                  {{"id", "open"}, {"text", "Open"}, {"isChecked", false}, {"isDisabled", false}},
                  {{"id", ""}, {"text", "No id"}, {"isChecked", false}, {"isDisabled", false}},
                  {{"id", "same"}, {"text", "One"}, {"isChecked", true}, {"isDisabled", false}},
                  {{"id", "same"}, {"text", "Two"}, {"isChecked", false}, {"isDisabled", true}},
              }));

    // Ten levels deep, and ten thousand items in one menu.
    ASSERT_EQ(callNative("window.setMainMenu", nested(10)), kit::success());
    const window::Menu* level = &fake->menu;
    for (int i = 1; i < 10; ++i) {
        ASSERT_EQ(level->size(), 1u);
        level = &(*level)[0].submenu;
    }
    EXPECT_EQ((*level)[0].item->id, "leaf");
    json many = json::array();
    for (int i = 0; i < 10000; ++i) {
        many.push_back({{"id", std::to_string(i)}, {"text", "Item " + std::to_string(i)}});
    }
    ASSERT_EQ(
        callNative("window.setMainMenu", json::array({{{"text", "Many"}, {"menuItems", many}}})),
        kit::success());
    EXPECT_EQ(fake->menu[0].submenu.size(), 10000u);

    // A label that is not text, anywhere in the tree, changes nothing.
    size_t installs = fake->names().size();
    for (const json& bad :
         {json::array({{{"text", 5}}}),
          json::array({{{"text", "A"}, {"menuItems", json::array({{{"id", 1}}})}}}),
          json::array({"File"}), json::array({{{"text", "A"}, {"isChecked", "yes"}}})}) {
        EXPECT_EQ(callNative("window.setMainMenu", bad), errorReply(errors::CE_RT_NATRTER)) << bad;
    }
    EXPECT_EQ(fake->names().size(), installs);
    EXPECT_EQ(fake->menu[0].submenu.size(), 10000u);
}

} // namespace
