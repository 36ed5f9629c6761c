// Window mode as a user meets it: the runtime's real window on a display with a real window
// manager (openbox), driven by real input (xdotool), checked by what the screen shows.
#include "core/errors.h"
#include "kit/kit.h"
#include "window/desktop.h"

#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;
using desktop::contentArea;
using desktop::eventually;
using desktop::run;
using desktop::screenPixel;

namespace {

// SetUpTestSuite finds the window by this title, and later tests compare against it, so a test
// that changes the title has to put it back.
const char* const kTitle = "Window test";

// The client library is read from the example application, so the test page runs the same script
// as that example. The page loads it from /js/corvane.js, the name it is given in SetUpTestSuite.
std::string clientLibrary() {
    return testing_support::readAll(std::string(CORVANE_SOURCE_DIR) +
                                    "/examples/hello/resources/js/corvane.js");
}

// A blue page with a green link at its top-left corner that asks for a new window, and a line
// in the runtime's log each time it has loaded and connected.
const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
  html, body { margin: 0; height: 100%; background: #2050a0; }
  #link { position: absolute; left: 0; top: 0; width: 160px; height: 60px; background: #20a050; }
</style></head><body><a id="link" href="/elsewhere.html" target="_blank"></a>
<script src="/js/corvane.js"></script>
<script>Corvane.ready.then(() => Corvane.call('debug.log', {message: 'page loaded ' +
  location.pathname + ' globals=' + typeof CV_GINJECTED + ' script=' + typeof CV_SINJECTED +
  ' agent=' + navigator.userAgent}));</script>
</body></html>)";

// The three values are the page's background #2050a0 in kPage, so the two have to change together.
// near() compares with some tolerance instead of asking for exact equality.
bool isBlue(const desktop::Pixel& pixel) {
    return pixel.near(0x20, 0x50, 0xa0);
}
// These are the link's #20a050 from kPage. It shares its red with the blue background and differs
// in the other two channels.
bool isGreen(const desktop::Pixel& pixel) {
    return pixel.near(0x20, 0xa0, 0x50);
}

// The height of the strip above the page at `x` in the content area: where the page's blue
// begins.
int topOfPage(const desktop::Rect& area, int x) {
    // Rows are tried from the top down and the first blue one wins, so a page with nothing above
    // it gives 0. The column matters: the link covers the first 160 columns, so at x = 80 the
    // answer would be the link's lower edge, while at x = 320 it is the page's own top.
    for (int y = 0; y < 120; ++y) {
        if (isBlue(screenPixel(area.x + x, area.y + y))) {
            return y;
        }
    }
    // No blue in the first 120 rows; callers must tell this apart from 0, which means that the
    // page starts at the very top.
    return -1;
}

// One runtime window for the whole group; each test leaves it as it found it.
class UnderAWindowManager : public ::testing::Test {
protected:
    // Shared by every test of the group through static members, because gtest builds a new fixture
    // object for each test. SetUpTestSuite fills them once and TearDownTestSuite releases them.
    static desktop::WindowManager* manager;
    static desktop::WindowApp* app;
    static std::string id;
    static bool ready;

    static void SetUpTestSuite() {
        // The window manager has to be there before the runtime opens its window, since the tests
        // depend on the frame, focus and states it provides.
        manager = new desktop::WindowManager();
        // Several options are here for one test each: exitProcessOnClose false lets the close
        // request arrive as an event, newWindowPolicy custom turns the link into an event, and
        // emitDropEvents reports dropped files. The position 60, 40 and the size 640 x 400 are the
        // state that tests return to. useSavedState is off so that these values decide the start.
        json config = {{"applicationId", "t.window.wm"},
                       {"enableServer", true},
                       {"enableNativeAPI", true},
                       {"url", "/"},
                       {"modes",
                        {{"window",
                          {{"title", kTitle},
                           {"width", 640},
                           {"height", 400},
                           {"x", 60},
                           {"y", 40},
                           {"exitProcessOnClose", false},
                           {"useSavedState", false},
                           {"injectGlobals", true},
                           {"injectScript", "/inject.js"},
                           {"extendUserAgentWith", "CorvaneTest/1.0"},
                           {"emitDropEvents", true},
                           {"newWindowPolicy", "custom"}}}}}};
        std::string icon = testing_support::readAll(std::string(CORVANE_SOURCE_DIR) +
                                                    "/examples/hello/resources/icon.png");
        // These files make up the application's content. text.png has an image's name but no image
        // in it, for the icon test, and inject.js is the script named by injectScript above.
        app = new desktop::WindowApp(config, {{"index.html", kPage},
                                              {"js/corvane.js", clientLibrary()},
                                              {"icon.png", icon},
                                              {"text.png", "not an image"},
                                              {"inject.js", "window.injectedByTheRuntime = 1;"}});
        // Ready means more than a connection: the page must also have logged its own line, which
        // needs its scripts and its connection to work. The space after the slash in the searched
        // text ends the path, so a line for /elsewhere.html is not counted.
        ready = app->connect() &&
                eventually([] { return app->countOutput("page loaded / ") >= 1; }, 30s);
        id = desktop::findWindow(kTitle);
    }

    static void TearDownTestSuite() {
        // Released in the reverse order of creation, so that the window goes while its window
        // manager is still running.
        delete app;
        delete manager;
    }

    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test's body, so a failed start is reported
        // with the runtime's output instead of as a series of misleading pixel and event failures.
        ASSERT_TRUE(ready && !id.empty()) << app->process().out() << app->process().err();
    }

    // The page as the web view draws it, through the snapshot method.
    std::optional<desktop::Pixel> snapshotPixel(int x, int y) {
        // Each call writes to the same file, so a picture has to be read before the next snapshot
        // is taken.
        std::string path = app->dir().str() + "/snapshot.png";
        // A refused snapshot gives no pixel. Without this check an older picture left at the same
        // path could be read as if it were new.
        if (app->call("window.snapshot", {{"path", path}}) != kit::success()) {
            return std::nullopt;
        }
        return desktop::imagePixel(path, x, y);
    }

    // Keys sent by xdotool without a window go to whichever window has the focus, so tests call
    // this before typing. --sync waits until the window is active; without it the first key could
    // go elsewhere.
    void activate() { run("xdotool windowactivate --sync " + id); }
};

desktop::WindowManager* UnderAWindowManager::manager = nullptr;
desktop::WindowApp* UnderAWindowManager::app = nullptr;
std::string UnderAWindowManager::id;
bool UnderAWindowManager::ready = false;

TEST_F(UnderAWindowManager, TheWindowShowsThePage) {
    EXPECT_EQ(app->call("window.getTitle"), kit::success(kTitle));
    // The injected scripts ran before the page's own, which saw the extended user agent.
    std::string out = app->process().out();
    EXPECT_NE(out.find("globals=boolean script=boolean agent="), std::string::npos) << out;
    EXPECT_NE(out.find(" CorvaneTest/1.0"), std::string::npos) << out;
    std::optional<desktop::Pixel> middle;
    EXPECT_TRUE(eventually([&] {
        middle = snapshotPixel(320, 300);
        return middle && isBlue(*middle);
    })) << (middle ? *middle : desktop::Pixel{});
    auto corner = snapshotPixel(80, 30);
    ASSERT_TRUE(corner);
    EXPECT_TRUE(isGreen(*corner)) << *corner;
    // The screen shows the same page inside the window manager's frame.
    desktop::Rect area = contentArea(id);
    EXPECT_EQ(area.width, 640);
    EXPECT_EQ(area.height, 400);
    // (The X server's copy may lag the page's first frame on a busy machine.)
    EXPECT_TRUE(eventually([&] {
        return isBlue(screenPixel(area.x + 320, area.y + 300)) &&
               isGreen(screenPixel(area.x + 80, area.y + 30));
    })) << screenPixel(area.x + 320, area.y + 300)
        << " " << screenPixel(area.x + 80, area.y + 30);
}

TEST_F(UnderAWindowManager, TheMenuBarAnswersClicksAndShortcuts) {
    json menu = json::array(
        {{{"text", "File"},
          {"menuItems",
           json::array(
               {{{"id", "first"}, {"text", "First"}, {"shortcut", "<Control>k"}},
                {{"id", "off"}, {"text", "Off"}, {"isDisabled", true}, {"shortcut", "<Control>j"}},
                {{"text", "-"}},
                {{"text", "More"},
                 {"menuItems", json::array({{{"id", "deep"}, {"text", "Deep"}}})}}})}},
         {{"text", "Edit"},
          {"menuItems", json::array({{{"text", "Copy"}, {"action", "copy:"}}})}}});
    ASSERT_EQ(app->call("window.setMainMenu", menu), kit::success());
    desktop::Rect area = contentArea(id);
    // The bar sits above the page: what was the page's top is now the bar's colour. (The X
    // server's copy of the window is redrawn a part at a time, and the page's part may come
    // after the bar's on a busy machine.)
    int bar = -1;
    ASSERT_TRUE(eventually([&] {
        bar = topOfPage(area, 320);
        return bar > 10 && !isGreen(screenPixel(area.x + 80, area.y + bar / 2)) &&
               isGreen(screenPixel(area.x + 80, area.y + bar + 20));
    })) << bar
        << " " << screenPixel(area.x + 80, area.y + bar / 2) << " "
        << screenPixel(area.x + 80, area.y + bar + 20);

    // The menu opens from the keyboard (F10, the same on every GTK desktop) and the user
    // chooses its first item. A menu left open would take the keyboard from the tests that
    // follow.
    struct CloseMenus {
        ~CloseMenus() { run("xdotool key Escape key Escape"); }
    } closeMenus;
    activate();
    run("xdotool key --clearmodifiers F10");
    // The popup covers the page's green link.
    ASSERT_TRUE(eventually(
        [&] {
            desktop::Pixel row = screenPixel(area.x + 6, area.y + bar + 37);
            return !isBlue(row) && !isGreen(row);
        },
        10s));
    run("xdotool key --clearmodifiers Down key --clearmodifiers Return");
    auto clicked = app->event("mainMenuItemClicked");
    ASSERT_TRUE(clicked);
    EXPECT_EQ(
        *clicked,
        json({{"id", "first"}, {"text", "First"}, {"isChecked", false}, {"isDisabled", false}}));

    // The disabled item's shortcut does nothing; the enabled one's is the next event.
    activate();
    run("xdotool key --clearmodifiers ctrl+j");
    run("xdotool key --clearmodifiers ctrl+k");
    clicked = app->event("mainMenuItemClicked");
    ASSERT_TRUE(clicked);
    EXPECT_EQ((*clicked)["id"], "first");

    // An empty menu leaves an empty bar; the page keeps its place below it.
    ASSERT_EQ(app->call("window.setMainMenu", json::array()), kit::success());
}

TEST_F(UnderAWindowManager, TheCloseRequestIsLeftToTheApplication) {
    activate();
    run("xdotool key --clearmodifiers alt+F4");
    // Waiting for the event first makes sure the close request has been handled before the checks
    // below ask whether the window survived it.
    EXPECT_TRUE(app->event("windowClose"));
    EXPECT_EQ(app->call("window.isVisible"), kit::success(true));
    // A wait of zero does not block; it just asks whether the process has ended by now.
    EXPECT_FALSE(app->process().waitExit(0ms));
}

TEST_F(UnderAWindowManager, StatesChangeAndAreReported) {
    // Most steps below follow one order: the call, then its event, then the query. The window
    // manager makes these changes after the call has been answered, so waiting for the event lets
    // the query see the new state.
    EXPECT_EQ(app->call("window.maximize"), kit::success());
    EXPECT_TRUE(app->event("windowMaximize"));
    EXPECT_EQ(app->call("window.isMaximized"), kit::success(true));
    // The normal width is 640, so more than 1000 shows that the window really grew, without tying
    // the test to the exact room left by the frame.
    EXPECT_GT(app->call("window.getSize")["returnValue"]["width"].get<int>(), 1000);
    EXPECT_EQ(app->call("window.unmaximize"), kit::success());
    EXPECT_EQ(app->call("window.isMaximized"), kit::success(false));

    EXPECT_EQ(app->call("window.minimize"), kit::success());
    EXPECT_TRUE(app->event("windowMinimize"));
    EXPECT_EQ(app->call("window.isMinimized"), kit::success(true));
    // A minimised window still answers.
    EXPECT_EQ(app->call("window.setTitle", {{"title", "Minimised"}}), kit::success());
    EXPECT_EQ(app->call("window.getTitle"), kit::success("Minimised"));
    // Put back while still minimised, since other tests expect the shared window to have its usual
    // title.
    EXPECT_EQ(app->call("window.setTitle", {{"title", kTitle}}), kit::success());
    // Focusing a minimised window brings it back.
    EXPECT_EQ(app->call("window.focus"), kit::success());
    EXPECT_TRUE(app->event("windowRestore"));
    EXPECT_EQ(app->call("window.isMinimized"), kit::success(false));

    // Called without parameters, this turns full screen on. The event is awaited before the screen
    // is examined.
    EXPECT_EQ(app->call("window.setFullScreen"), kit::success());
    EXPECT_TRUE(app->event("windowFullScreenEnter"));
    EXPECT_EQ(app->call("window.isFullScreen"), kit::success(true));
    // The page fills the screen.
    EXPECT_TRUE(eventually([] { return isBlue(screenPixel(1200, 700)); }));
    // Full screen has to be left before the next steps, which expect the window to return to its
    // configured place.
    EXPECT_EQ(app->call("window.exitFullScreen"), kit::success());
    EXPECT_TRUE(app->event("windowFullScreenExit"));
    EXPECT_EQ(app->call("window.isFullScreen"), kit::success(false));

    EXPECT_EQ(app->call("window.hide"), kit::success());
    EXPECT_TRUE(app->event("windowHide"));
    EXPECT_EQ(app->call("window.isVisible"), kit::success(false));
    // A hidden window answers too: the web view still draws, so its snapshot is an image.
    std::string hidden = app->dir().str() + "/hidden.png";
    EXPECT_EQ(app->call("window.snapshot", {{"path", hidden}}), kit::success());
    // The colour does not matter here: a result with a value means that the file exists and could
    // be decoded as an image.
    EXPECT_TRUE(desktop::imagePixel(hidden, 1, 1));
    EXPECT_EQ(app->call("window.show"), kit::success());
    EXPECT_TRUE(app->event("windowShow"));
    EXPECT_EQ(app->call("window.isVisible"), kit::success(true));
    // Shown where it was hidden (the window manager may place it a moment after it maps).
    json position;
    EXPECT_TRUE(eventually([&] {
        position = app->call("window.getPosition");
        return position == kit::success(json{{"x", 60}, {"y", 40}});
    })) << position;
}

TEST_F(UnderAWindowManager, GeometryAndItsLimits) {
    // The width is read back both from the runtime and from the X server's view of the window, so
    // the two must agree on 500.
    EXPECT_EQ(app->call("window.setSize", {{"width", 500}, {"height", 300}}), kit::success());
    EXPECT_EQ(app->call("window.getSize")["returnValue"]["width"], 500);
    desktop::Rect area = contentArea(id);
    EXPECT_EQ(area.width, 500);
    EXPECT_EQ(area.height, 300);
    // A resized window is centred on the display.
    EXPECT_EQ(app->call("window.move", {{"x", 100}, {"y", 80}}), kit::success());
    EXPECT_EQ(app->call("window.getPosition"), kit::success(json{{"x", 100}, {"y", 80}}));
    EXPECT_EQ(app->call("window.center"), kit::success());
    // On a display of 1280 x 800 a 500 x 300 window is centred at (1280 - 500) / 2 = 390 and (800
    // - 300) / 2 = 250. A display of another size needs other numbers here.
    EXPECT_EQ(app->call("window.getPosition"), kit::success(json{{"x", 390}, {"y", 250}}));

    // Sizes no window can have are refused and change nothing.
    for (const json& bad :
         {json{{"width", -5}, {"height", 300}}, json{{"width", 0}}, json{{"height", 2147483648LL}},
          json{{"minWidth", 600}, {"maxWidth", 500}}}) {
        // The cases are a negative width, a zero width, a height one above the largest signed
        // 32-bit integer (2147483647), and a minimum of 600 above a maximum of 500.
        json reply = app->call("window.setSize", bad);
        EXPECT_TRUE(reply.contains("error")) << bad << reply;
    }
    // Still the 500 set at the start. Had the minimum of 600 from the last case been applied, the
    // window would have been forced wider.
    EXPECT_EQ(contentArea(id).width, 500);

    // The limits hold against a size beyond them.
    EXPECT_EQ(app->call("window.setSize", {{"width", 900},
                                           {"height", 700},
                                           {"minWidth", 200},
                                           {"minHeight", 150},
                                           {"maxWidth", 600},
                                           {"maxHeight", 450}}),
              kit::success());
    // The request for 900 x 700 is cut to the maximum of 600 x 450 that comes in the same call.
    // The new size reaches the screen a little later, so the width is polled, and the height is
    // read once it has settled.
    EXPECT_TRUE(eventually([&] { return contentArea(id).width == 600; })) << contentArea(id).width;
    EXPECT_EQ(contentArea(id).height, 450);

    // Far off the screen and back: the window keeps answering.
    EXPECT_EQ(app->call("window.move", {{"x", 100000}, {"y", -100000}}), kit::success());
    EXPECT_EQ(app->call("window.getTitle"), kit::success(kTitle));
    // The limits are widened in the same call that restores the size. With the earlier maximum of
    // 600 still in force, the width of 640 would be cut back to 600.
    EXPECT_EQ(app->call("window.setSize", {{"width", 640},
                                           {"height", 400},
                                           {"minWidth", 1},
                                           {"minHeight", 1},
                                           {"maxWidth", 32767},
                                           {"maxHeight", 32767}}),
              kit::success());
    // Back to the configured place, which the test of hiding and showing also expects.
    EXPECT_EQ(app->call("window.move", {{"x", 60}, {"y", 40}}), kit::success());
    EXPECT_EQ(app->call("window.getPosition"), kit::success(json{{"x", 60}, {"y", 40}}));
}

TEST_F(UnderAWindowManager, IconFrameAndLayerReachTheWindowManager) {
    EXPECT_EQ(app->call("window.setIcon", {{"icon", "/icon.png"}}), kit::success());
    // xprop prints the size of the icon held in the window's property, so this checks what the
    // window manager can read and not just the reply.
    EXPECT_NE(run("xprop -id " + id + " _NET_WM_ICON").find("Icon (64 x 64)"), std::string::npos);
    // A 100 MB file is refused before it is read whole.
    std::filesystem::resize_file(app->dir().write("huge.png", ""), 100 * 1024 * 1024);
    struct Case {
        const char* icon;
        json reply;
    } cases[] = {
        {"/missing.png", kit::failure(errors::CE_FS_FILRDER, "/missing.png")},
        {"/text.png", kit::failure(errors::CE_RS_UNBLDRE, "/text.png")},
        {"/huge.png", kit::failure(errors::CE_RS_UNBLDRE, "/huge.png")},
    };
    // A file that is missing and one that cannot be used as an icon have different error codes,
    // and both replies name the path as it was given.
    for (const auto& c : cases) {
        EXPECT_EQ(app->call("window.setIcon", {{"icon", c.icon}}), c.reply) << c.icon;
    }
    // The refused icons must leave the earlier one in place.
    EXPECT_NE(run("xprop -id " + id + " _NET_WM_ICON").find("Icon (64 x 64)"), std::string::npos);

    // A lambda, so that each poll, and the failure message, reads the property afresh from the X
    // server.
    auto extents = [&] { return run("xprop -id " + id + " _NET_FRAME_EXTENTS"); };
    EXPECT_EQ(app->call("window.setBorderless"), kit::success());
    // The four numbers are the frame's left, right, top and bottom widths; all zero means that no
    // frame is drawn. The window manager updates them in its own time, hence the polling.
    EXPECT_TRUE(eventually([&] { return extents().find("= 0, 0, 0, 0") != std::string::npos; }))
        << extents();
    EXPECT_EQ(app->call("window.setBorderless", {{"borderless", false}}), kit::success());
    EXPECT_TRUE(eventually([&] { return extents().find("= 0, 0, 0, 0") == std::string::npos; }))
        << extents();

    auto layer = [&] { return run("xprop -id " + id + " _NET_WM_STATE"); };
    // Without a parameter the call switches the layer on; onTop false below takes it off again, so
    // that the shared window does not stay above the others.
    EXPECT_EQ(app->call("window.setAlwaysOnTop"), kit::success());
    EXPECT_TRUE(eventually([&] {
        return layer().find("_NET_WM_STATE_ABOVE") != std::string::npos;
    })) << layer();
    EXPECT_EQ(app->call("window.setAlwaysOnTop", {{"onTop", false}}), kit::success());
    EXPECT_TRUE(eventually([&] {
        return layer().find("_NET_WM_STATE_ABOVE") == std::string::npos;
    })) << layer();
}

TEST_F(UnderAWindowManager, SnapshotsThatCannotBeWrittenWriteNothing) {
    // Two different reasons for failure: /proc accepts no new files, and the second path has
    // parent directories that do not exist.
    for (const std::string& path :
         {std::string("/proc/self/shot.png"), app->dir().str() + "/no/such/dir/shot.png"}) {
        EXPECT_EQ(app->call("window.snapshot", {{"path", path}}),
                  kit::failure(errors::CE_WI_UNBSWSR, path));
    }
    // The missing directories must not have been created on the way to the failure.
    EXPECT_FALSE(std::filesystem::exists(app->dir().path() / "no"));
}

TEST_F(UnderAWindowManager, ALinkForANewWindowIsReportedAndThePageStays) {
    activate();
    desktop::Rect area = contentArea(id);
    // The link's top row is searched for, because the menu test leaves a bar above the page and
    // this test may run with or without it.
    int link = -1;
    for (int y = 0; y < 120 && link < 0; ++y) {
        if (isGreen(screenPixel(area.x + 80, area.y + y))) {
            link = y;
        }
    }
    ASSERT_GE(link, 0);
    // Clicks 20 rows below the link's top edge, well inside its 60 rows: for a link that starts at
    // row 30, that is row 50. --sync lets the pointer arrive before the button is pressed.
    run("xdotool mousemove --sync " + std::to_string(area.x + 80) + " " +
        std::to_string(area.y + link + 20) + " click 1");
    auto requested = app->event("newWindowRequest");
    ASSERT_TRUE(requested);
    EXPECT_NE(requested->get<std::string>().find("/elsewhere.html"), std::string::npos);
    // rfind with a start of 0 can match at the beginning and nowhere else, so this is a prefix
    // test. The port is left out because the test does not fix it.
    EXPECT_EQ(requested->get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(app->countOutput("page loaded /elsewhere.html"), 0u);
    // The background is still blue, so the click has not replaced the page in this window.
    auto middle = snapshotPixel(320, 300);
    ASSERT_TRUE(middle);
    EXPECT_TRUE(isBlue(*middle)) << *middle;
}

TEST_F(UnderAWindowManager, PrintingOpensTheDialogAndTheWindowStaysResponsive) {
    EXPECT_EQ(app->call("window.print"), kit::success());
    // The dialog gets a longer wait of its own, since the print call can be answered before the
    // dialog is on the screen.
    std::string dialog = desktop::findWindow("Print", 20s);
    ASSERT_FALSE(dialog.empty());
    // Asked while the dialog is open: an answer shows that the dialog does not block the runtime's
    // handling of calls.
    EXPECT_EQ(app->call("window.getTitle"), kit::success(kTitle));
    run("xdotool windowactivate --sync " + dialog + " key --clearmodifiers Escape");
    // The search prints the ids of matching visible windows, so empty output means that the dialog
    // is gone. The anchors ^ and $ keep other titles that merely contain the word from matching.
    EXPECT_TRUE(
        eventually([&] { return run("xdotool search --onlyvisible --name '^Print$'").empty(); }));
}

TEST_F(UnderAWindowManager, FilesDroppedOnThePageAreReportedAsPaths) {
    desktop::Rect area = contentArea(id);
    // The addresses are percent-encoded as a file manager would send them: %20 is a space and
    // %C3%BC the two UTF-8 bytes of ü. The event must carry decoded paths, in the order in which
    // they were dropped.
    ASSERT_TRUE(desktop::dragUris(
        {"file:///tmp/a%20b.txt", "file:///tmp/%C3%BC.txt", "https://example.org/x"}, area.x + 320,
        area.y + 300));
    auto dropped = app->event("filesDropped");
    ASSERT_TRUE(dropped);
    // Addresses that are not local files are left out.
    EXPECT_EQ(*dropped, json({"/tmp/a b.txt", "/tmp/ü.txt"}));
    // The page did not navigate to the file.
    auto middle = snapshotPixel(320, 300);
    ASSERT_TRUE(middle);
    EXPECT_TRUE(isBlue(*middle)) << *middle;
}

// Last: the page's renderer is killed as the system would kill it, and comes back.
TEST_F(UnderAWindowManager, ThePageComesBackWhenItsRendererIsKilled) {
    // The processes are looked up from the runtime's own pid, and an empty list stops the test,
    // since with nothing to kill no restart would follow.
    std::vector<pid_t> renderers = desktop::webProcesses(app->process().pid());
    ASSERT_FALSE(renderers.empty());
    for (pid_t pid : renderers) {
        ::kill(pid, SIGKILL);
    }
    auto restarted = app->event("windowRendererRestart", 30s);
    ASSERT_TRUE(restarted) << app->process().out();
    EXPECT_EQ((*restarted)["reason"], "crashed");
    // The count covers the whole log. The first load gave one line, so a second one proves that
    // the page was loaded and connected again after the kill.
    EXPECT_TRUE(eventually([] { return app->countOutput("page loaded / ") >= 2; }, 30s))
        << app->process().out();
    EXPECT_NE(app->process().out().find("The page's renderer ended (crashed)"), std::string::npos);
    std::optional<desktop::Pixel> middle;
    EXPECT_TRUE(eventually([&] {
        // The page logs its line before its new frame is certain to be drawn, so the colour is
        // polled and not checked once.
        middle = snapshotPixel(320, 300);
        return middle && isBlue(*middle);
    }));
}

class StartUpOptions : public ::testing::Test {
protected:
    // Not shared as in the other group: each test gets a new window manager. It is a member, so it
    // exists before the test's body runs and outlives the runtimes declared there.
    desktop::WindowManager manager;
};

TEST_F(StartUpOptions, ATransparentBorderlessWindowOnTop) {
    // All the options are given at the start, which checks that they take effect without any later
    // call. Native API access is needed for the connection and the snapshot call below.
    json config = {{"enableServer", true},
                   {"enableNativeAPI", true},
                   {"url", "/"},
                   {"modes",
                    {{"window",
                      {{"title", "Options test"},
                       {"width", 300},
                       {"height", 200},
                       {"x", 200},
                       {"y", 150},
                       {"transparent", true},
                       {"borderless", true},
                       {"alwaysOnTop", true},
                       {"skipTaskbar", true},
                       {"useSavedState", false}}}}}};
    const char* page = R"(<!DOCTYPE html><html><head><style>html, body { margin: 0;
        background: transparent; }</style></head><body></body></html>)";
    desktop::WindowApp app(config, {{"index.html", page}});
    ASSERT_TRUE(app.connect()) << app.process().out() << app.process().err();
    std::string id = desktop::findWindow("Options test");
    ASSERT_FALSE(id.empty());
    // A depth of 32 bits leaves room for an alpha channel beside the colours, which a see-through
    // window needs.
    EXPECT_NE(run("xwininfo -id " + id).find("Depth: 32"), std::string::npos);
    desktop::Rect area = contentArea(id);
    // There is no frame to shift the content, so it starts exactly at the configured position.
    EXPECT_EQ(area.x, 200);
    EXPECT_EQ(area.y, 150);
    std::string state = run("xprop -id " + id + " _NET_WM_STATE _NET_FRAME_EXTENTS");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    EXPECT_NE(state.find("= 0, 0, 0, 0"), std::string::npos) << state;
    // Where the page draws nothing, the window is see-through.
    std::string path = app.dir().str() + "/clear.png";
    std::optional<desktop::Pixel> pixel;
    EXPECT_TRUE(eventually([&] {
        // The point is the centre of the 300 x 200 window. A failed call counts as no pixel and is
        // tried again, and alpha 0 means fully transparent.
        pixel = app.call("window.snapshot", {{"path", path}}) == kit::success()
                    ? desktop::imagePixel(path, 150, 100)
                    : std::nullopt;
        return pixel && pixel->a == 0;
    })) << (pixel ? *pixel : desktop::Pixel{});
}

// The window's place is saved when the application ends and restored at the next start, over
// the configured centre.
TEST_F(StartUpOptions, TheSavedStateComesBack) {
    // useSavedState is not set, so this test depends on saving being the default. Even with
    // exitProcessOnClose false, the close below must end the process.
    json config = {{"enableServer", true},
                   {"url", "/"},
                   {"modes",
                    {{"window",
                      {{"title", "State test"},
                       {"width", 420},
                       {"height", 260},
                       {"x", 70},
                       {"y", 90},
                       {"exitProcessOnClose", false}}}}}};
    // Declared outside the block because the second start needs both after the first runtime is
    // gone.
    std::string saved;
    desktop::Rect first;
    {
        // Without native API access nobody could handle the close: it ends the runtime.
        desktop::WindowApp app(config, {{"index.html", "<p>state</p>"}});
        std::string id = desktop::findWindow("State test");
        ASSERT_FALSE(id.empty()) << app.process().out() << app.process().err();
        first = contentArea(id);
        run("xdotool windowactivate --sync " + id + " key --clearmodifiers alt+F4");
        // The state is written as the application ends, so the file is read after the process has
        // exited, and the exit has to be a normal one with code 0.
        EXPECT_EQ(app.process().waitExit(20s), 0);
        // Read inside the block, while the object that owns the application's directory still
        // exists.
        saved = testing_support::readAll(app.dir().path() / ".tmp/window_state.config.json");
    }
    // With exceptions switched off, unreadable text gives a discarded value instead of throwing;
    // it is not an object, so the next line fails and shows the text.
    json state = json::parse(saved, nullptr, false);
    ASSERT_TRUE(state.is_object()) << saved;
    EXPECT_EQ(state["x"], 70);
    EXPECT_EQ(state["y"], 90);
    EXPECT_EQ(state["width"], 420);
    EXPECT_EQ(state["height"], 260);
    EXPECT_EQ(state["maximize"], false);

    // Both settings now contradict the saved place: the centre, and an x of 500 against the saved
    // 70. A window that turns up where it was before can have its place from the saved state
    // alone.
    config["modes"]["window"]["center"] = true;
    config["modes"]["window"]["x"] = 500;
    // The saved text is put among the new application's files before it starts, at the same
    // relative path from which it was read.
    desktop::WindowApp again(
        config, {{"index.html", "<p>state</p>"}, {".tmp/window_state.config.json", saved}});
    std::string id = desktop::findWindow("State test");
    ASSERT_FALSE(id.empty());
    desktop::Rect second = contentArea(id);
    // Compared with the first window's content area and not with 70 and 90, since the frame may
    // shift the content from the configured position by the same amount both times.
    EXPECT_EQ(second.x, first.x);
    EXPECT_EQ(second.y, first.y);
    EXPECT_EQ(second.width, 420);
}

} // namespace
