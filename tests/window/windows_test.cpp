// More than one window: windows a page opens, each with its own page, token and methods, seen by
// the window manager (openbox) and the X tools as a user's desktop sees them.
#include "core/errors.h"
#include "kit/kit.h"
#include "window/desktop.h"

#include <csignal>
#include <gtest/gtest.h>

using json = nlohmann::json;
using namespace std::chrono_literals;
using desktop::eventually;
using desktop::run;

namespace {

std::string windowsClientLibrary() {
    return testing_support::readAll(std::string(CORVANE_SOURCE_DIR) +
                                    "/examples/hello/resources/js/corvane.js");
}

// Each page stores what it was answered in the storage it may use, where the test reads it.
std::string windowsPage(const std::string& script) {
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#2050a0"><script src="/js/corvane.js"></script><script>
const keep = (key, value) => Corvane.call('storage.setData', {key, data: JSON.stringify(value)});
const codeOf = (promise) => promise.then(() => 'ok', (error) => error.code);
Corvane.ready.then(async () => {)" +
           script + "});</script></body></html>";
}

// The main page opens the two configured windows; the settings page may only use storage, the
// tools page some window methods but not window.* (so not other windows).
const std::vector<std::pair<std::string, std::string>> kWindowsFiles = {
    {"index.html", windowsPage("await Corvane.call('window.create', {id: 'settings'});"
                               "await Corvane.call('window.create', {id: 'tools'});"
                               "Corvane.events.on('hello', (data) => keep('mainHeard', data));")},
    {"settings.html",
     windowsPage("await keep('settingsExec', await codeOf(Corvane.call('os.execCommand', "
                 "{command: 'true'})));"
                 "await keep('settingsTitle', await codeOf(Corvane.call('window.setTitle', "
                 "{title: 'x'})));"
                 "Corvane.events.on('hello', (data) => keep('settingsHeard', data));"
                 "await keep('settingsId', CV_WINDOWID);")},
    {"tools.html",
     windowsPage("await keep('toolsOwnTitle', await codeOf(Corvane.call('window.setTitle', "
                 "{title: 'Tools renamed'})));"
                 "await keep('toolsCloseMain', await codeOf(Corvane.call('window.close', "
                 "{windowId: 'main'})));")},
    {"about.html", windowsPage("")},
    {"own.html", windowsPage("await keep('ownLoaded', (Number(localStorage.n) || 0) + 1);"
                             "localStorage.n = (Number(localStorage.n) || 0) + 1;")},
};

class ManyWindows : public ::testing::Test {
protected:
    static desktop::WindowManager* manager;
    static desktop::WindowApp* app;
    static std::string mainId;
    static bool ready;

    static void SetUpTestSuite() {
        manager = new desktop::WindowManager();
        json config = {
            {"applicationId", "t.window.many"},
            {"enableServer", true},
            {"enableNativeAPI", true},
            {"url", "/"},
            {"modes",
             {{"window",
               {{"title", "Main window"},
                {"width", 480},
                {"height", 300},
                {"x", 20},
                {"y", 20},
                {"useSavedState", false}}}}},
            {"windows",
             {{"settings",
               {{"url", "/settings.html"},
                {"title", "Settings"},
                {"width", 320},
                {"height", 200},
                {"x", 600},
                {"y", 40},
                {"nativeAllowList", {"storage.*"}}}},
              {"tools",
               {{"url", "/tools.html"},
                {"title", "Tools"},
                {"width", 320},
                {"height", 200},
                {"x", 600},
                {"y", 400},
                {"useSavedState", false},
                {"nativeAllowList", {"storage.*", "window.setTitle", "window.close"}}}}}}};
        std::vector<std::pair<std::string, std::string>> files = kWindowsFiles;
        files.emplace_back("js/corvane.js", windowsClientLibrary());
        app = new desktop::WindowApp(config, files);
        ready = app->connect();
        mainId = desktop::findWindow("Main window");
    }

    static void TearDownTestSuite() {
        delete app;
        delete manager;
    }

    void SetUp() override {
        ASSERT_TRUE(ready && !mainId.empty()) << app->process().out() << app->process().err();
    }

    // What a page stored under `key`, waiting for it.
    static json stored(const std::string& key) {
        json value;
        eventually(
            [&] {
                value = app->call("storage.getData", {{"key", key}});
                return value.contains("returnValue");
            },
            20s);
        return value.contains("returnValue") ? json::parse(value["returnValue"].get<std::string>())
                                             : json();
    }

    static std::string property(const std::string& window, const std::string& name) {
        return run("xprop -id " + window + " " + name);
    }

    // The next event `name` about the window `id` (the main window's carry no windowId).
    // `wanted`, when given, must accept its data too: earlier events of the name may wait.
    static std::optional<json> eventOf(const std::string& name, const std::string& id,
                                       std::function<bool(const json&)> wanted = {}) {
        auto message = app->eventWhere([&](const json& m) {
            const json& data = m["data"];
            bool about = id == "main" ? !(data.is_object() && data.contains("windowId"))
                                      : data.is_object() && data.value("windowId", "") == id;
            return m["event"] == name && about && (!wanted || wanted(data));
        });
        return message ? std::optional<json>((*message)["data"]) : std::nullopt;
    }
};

desktop::WindowManager* ManyWindows::manager = nullptr;
desktop::WindowApp* ManyWindows::app = nullptr;
std::string ManyWindows::mainId;
bool ManyWindows::ready = false;

TEST_F(ManyWindows, APageOpensWindowsThatTheDesktopSees) {
    std::string settings = desktop::findWindow("Settings");
    std::string tools = desktop::findWindow("Tools renamed");
    ASSERT_FALSE(settings.empty()) << app->process().out();
    ASSERT_FALSE(tools.empty()) << app->process().out();
    for (const auto& id : {mainId, settings, tools}) {
        EXPECT_NE(property(id, "WM_CLASS").find("\"t.window.many\""), std::string::npos)
            << property(id, "WM_CLASS");
    }
    json listed = app->call("window.list")["returnValue"];
    ASSERT_EQ(listed.size(), 3u) << listed;
    EXPECT_EQ(listed[0]["id"], "main");
    EXPECT_EQ(listed[1]["id"], "settings");
    EXPECT_EQ(listed[1]["title"], "Settings");
    EXPECT_NE(listed[1]["url"].get<std::string>().find("/settings.html"), std::string::npos);
    EXPECT_EQ(listed[2]["title"], "Tools renamed");
    // Each page knows its window, and holds a token of its own.
    EXPECT_EQ(stored("settingsId"), "settings");
}

TEST_F(ManyWindows, EachWindowsTokenCarriesItsOwnMethods) {
    // The settings page may use storage only; the test's client, with the application's token,
    // runs the command.
    EXPECT_EQ(stored("settingsExec"), "CE_RT_NATPRME");
    EXPECT_EQ(stored("settingsTitle"), "CE_RT_NATPRME");
    EXPECT_EQ(app->call("os.execCommand", {{"command", "true"}})["success"], true);
    // The tools page may set its own title, but not act on the main window.
    EXPECT_EQ(stored("toolsOwnTitle"), "ok");
    EXPECT_EQ(stored("toolsCloseMain"), "CE_RT_NATPRME");
    EXPECT_FALSE(app->process().waitExit(0ms));
    EXPECT_EQ(app->call("window.getTitle")["returnValue"], "Main window");
}

TEST_F(ManyWindows, CallsActOnTheWindowTheyName) {
    std::string settings = desktop::findWindow("Settings");
    ASSERT_EQ(app->call("window.setTitle", {{"windowId", "settings"}, {"title", "Preferences"}}),
              kit::success());
    EXPECT_TRUE(eventually([&] {
        return property(settings, "WM_NAME").find("\"Preferences\"") != std::string::npos;
    }));
    EXPECT_NE(property(mainId, "WM_NAME").find("\"Main window\""), std::string::npos);
    ASSERT_EQ(app->call("window.setTitle", {{"title", "Main renamed"}}), kit::success());
    EXPECT_TRUE(eventually(
        [&] { return property(mainId, "WM_NAME").find("\"Main renamed\"") != std::string::npos; }));
    EXPECT_NE(property(settings, "WM_NAME").find("\"Preferences\""), std::string::npos);
    EXPECT_EQ(app->call("window.getTitle", {{"windowId", "settings"}})["returnValue"],
              "Preferences");
    EXPECT_EQ(app->call("window.getTitle", {{"windowId", "nowhere"}}),
              kit::failure(errors::CE_WI_NOWINID, "nowhere"));
    EXPECT_EQ(app->call("window.create", {{"id", "settings"}}),
              kit::failure(errors::CE_WI_WINEXST, "settings"));
    EXPECT_EQ(app->call("window.create", {{"url", "file:///etc/passwd"}})["error"]["code"],
              "CE_WI_UNBCRWI");
}

TEST_F(ManyWindows, MovesResizesFocusAndCloseReportTheirWindow) {
    ASSERT_EQ(app->call("window.move", {{"windowId", "settings"}, {"x", 640}, {"y", 60}}),
              kit::success());
    EXPECT_TRUE(eventOf("windowMove", "settings", [](const json& data) {
        return data == json{{"x", 640}, {"y", 60}, {"windowId", "settings"}};
    })) << app->process().out();
    EXPECT_EQ(app->call("window.getPosition", {{"windowId", "settings"}})["returnValue"],
              (json{{"x", 640}, {"y", 60}}));
    ASSERT_EQ(
        app->call("window.setSize", {{"windowId", "settings"}, {"width", 360}, {"height", 220}}),
        kit::success());
    EXPECT_TRUE(eventOf("windowResize", "settings", [](const json& data) {
        return data["width"] == 360 && data["height"] == 220;
    }));
    EXPECT_EQ(app->call("window.getSize")["returnValue"]["width"], 480);

    // Focus moves from one window to the other as the user clicks them.
    std::string settings = desktop::findWindow("Preferences");
    run("xdotool windowactivate --sync " + settings);
    EXPECT_TRUE(eventOf("windowFocus", "settings"));
    run("xdotool windowactivate --sync " + mainId);
    EXPECT_TRUE(eventOf("windowBlur", "settings"));
    EXPECT_TRUE(eventOf("windowFocus", "main"));

    // The user closes the settings window: it goes alone, and the application stays.
    run("xdotool windowactivate --sync " + settings + " key --clearmodifiers alt+F4");
    auto closed = eventOf("windowClosed", "settings");
    ASSERT_TRUE(closed);
    EXPECT_TRUE(eventually([] { return app->call("window.list")["returnValue"].size() == 2; }));
    EXPECT_FALSE(app->process().waitExit(0ms));
    EXPECT_EQ(app->call("window.getTitle", {{"windowId", "settings"}}),
              kit::failure(errors::CE_WI_NOWINID, "settings"));
    // Its token went with it.
    EXPECT_TRUE(desktop::findWindow("Preferences", 1s).empty());
}

TEST_F(ManyWindows, MessagesReachOnlyTheWindowTheyName) {
    ASSERT_EQ(app->call("window.create", {{"id", "settings"}}),
              kit::success(json{{"id", "settings"}}));
    EXPECT_EQ(stored("settingsId"), "settings");
    ASSERT_TRUE(eventually(
        [] {
            return app->call("window.postMessage",
                             {{"windowId", "settings"}, {"event", "hello"}, {"data", 7}}) ==
                       kit::success() &&
                   app->call("storage.getData", {{"key", "settingsHeard"}}).contains("returnValue");
        },
        20s));
    EXPECT_EQ(stored("settingsHeard"), 7);
    // The main window's pages (this client among them) heard nothing of it.
    ASSERT_EQ(app->call("window.postMessage", {{"windowId", "main"}, {"event", "marker"}}),
              kit::success());
    auto first = app->eventWhere(
        [](const json& m) { return m["event"] == "hello" || m["event"] == "marker"; });
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["event"], "marker");
    EXPECT_EQ(app->call("storage.getData", {{"key", "mainHeard"}})["error"]["code"],
              "CE_ST_NOSTKEX");
}

TEST_F(ManyWindows, AWindowWithAParentStaysAboveIt) {
    json made = app->call("window.create", {{"id", "about"},
                                            {"url", "/about.html"},
                                            {"title", "About"},
                                            {"width", 200},
                                            {"height", 120},
                                            {"parent", "main"},
                                            {"modal", true}});
    ASSERT_EQ(made, kit::success(json{{"id", "about"}}));
    std::string about = desktop::findWindow("About");
    ASSERT_FALSE(about.empty());
    std::string transient = property(about, "WM_TRANSIENT_FOR");
    auto hex = transient.find("0x");
    ASSERT_NE(hex, std::string::npos) << transient;
    EXPECT_EQ(std::stoul(transient.substr(hex), nullptr, 16), std::stoul(mainId)) << transient;
    EXPECT_NE(property(about, "_NET_WM_STATE").find("_NET_WM_STATE_MODAL"), std::string::npos);
    ASSERT_EQ(app->call("window.close", {{"windowId", "about"}}), kit::success());
    EXPECT_TRUE(eventOf("windowClosed", "about"));
}

TEST_F(ManyWindows, KillingOneWindowsRendererReloadsThatWindowOnly) {
    std::vector<pid_t> before = desktop::webProcesses(app->process().pid());
    ASSERT_EQ(
        app->call("window.create",
                  {{"id", "own"}, {"url", "/own.html"}, {"title", "Own"}, {"webProcess", "own"}}),
        kit::success(json{{"id", "own"}}));
    EXPECT_EQ(stored("ownLoaded"), 1);
    std::vector<pid_t> now;
    ASSERT_TRUE(eventually([&] {
        now = desktop::webProcesses(app->process().pid());
        return now.size() > before.size();
    }));
    for (pid_t pid : now) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) {
            ::kill(pid, SIGKILL);
        }
    }
    auto restarted =
        app->eventWhere([](const json& m) { return m["event"] == "windowRendererRestart"; }, 30s);
    ASSERT_TRUE(restarted) << app->process().out();
    EXPECT_EQ((*restarted)["data"]["windowId"], "own");
    EXPECT_EQ((*restarted)["data"]["reason"], "crashed");
    // The page loaded again, in a new renderer (its local storage outlived the old one).
    EXPECT_TRUE(eventually([] { return stored("ownLoaded") == 2; }, 20s));
    // The other windows' pages never stopped.
    EXPECT_EQ(app->process().out().find("reloading http"),
              app->process().out().rfind("reloading http"));
    EXPECT_EQ(app->call("window.getTitle")["returnValue"], "Main renamed");
}

// Last: closing the main window ends the application, its other windows with it.
TEST_F(ManyWindows, ClosingTheMainWindowEndsTheApplication) {
    run("xdotool windowactivate --sync " + mainId + " key --clearmodifiers alt+F4");
    EXPECT_EQ(app->process().waitExit(20s), 0);
}

} // namespace
