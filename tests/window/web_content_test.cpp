// What pages other than the application's get in the window: a page of another origin, a
// subframe of one, a data: or blob: page never sees the token, the globals, the client library
// or the injected script, however the window got there; the application's own pages keep them.
#include "support/recording_program.h"
#include "window/desktop.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The other origin: a site on loopback whose pages report what they saw.
class OtherSite {
public:
    OtherSite()
        : program_({"node", std::string(CORVANE_SOURCE_DIR) + "/tests/fixtures/other_site.mjs"}),
          port_(json::parse(program_.firstLine(20s))["port"].get<int>()) {}
    int port() const { return port_; }
    // What the page of case `name` reported seeing the `nth` time (1 for the first): a list of
    // names, or "nothing"; empty when no report came.
    std::string report(const std::string& name, int nth = 1) {
        std::string prefix = "report " + name + " ";
        std::string found;
        desktop::eventually(
            [&] {
                std::string out = program_.out();
                size_t at = std::string::npos;
                for (int i = 0; i < nth; ++i) {
                    at = out.find(prefix, at == std::string::npos ? 0 : at + 1);
                    if (at == std::string::npos) {
                        return false;
                    }
                }
                size_t end = out.find('\n', at);
                if (end == std::string::npos) {
                    return false;
                }
                found = out.substr(at + prefix.size(), end - at - prefix.size());
                return true;
            },
            60s);
        return found;
    }
    std::string out() const { return program_.out(); }

private:
    testing_support::ChildProcess program_;
    int port_;
};

// A page that reports what it sees, for data: and blob: addresses.
std::string reporter(const std::string& name, int port) {
    return "<script>const saw = ['CV_TOKEN','CV_PORT','CV_GINJECTED','CV_CINJECTED',"
           "'CV_SINJECTED','Corvane'].filter((n) => typeof window[n] !== 'undefined');"
           "fetch('http://127.0.0.1:" +
           std::to_string(port) + "/report?case=" + name +
           "&saw=' + (saw.join(',') || 'nothing'), {mode: 'no-cors'});</script>";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

TEST(WebContent, NoPageOfAnotherOriginEverGetsTheToken) {
    OtherSite site;
    struct Case {
        const char* name;
        const char* newWindowPolicy;
        // The application page's body; SITE and ELSEWHERE are the other site under two names,
        // REPORTER a page that reports what it sees.
        const char* body;
        std::vector<const char*> reports; // cases of the other site's pages that must report
        std::vector<const char*> lines;   // what the application's pages log
        bool killRenderer = false;
        const char* browser = nullptr; // part of the address the desktop's browser was given
        json window = json::object();  // more window options
        // After the browser got its address, the application's page still answers.
        bool stays = false;
    } cases[] = {
        {"a link",
         "",
         R"(<a id="go">go</a><script>
            go.href = SITE + '/page?case=link&app=' + location.port; go.click();</script>)",
         {"link"},
         {}},
        {"location",
         "",
         R"(<script>location = SITE + '/page?case=location&app=' + location.port;</script>)",
         {"location"},
         {}},
        {"a redirect",
         "",
         R"(<script>location = ELSEWHERE + '/redirect?to=' +
            encodeURIComponent(SITE + '/page?case=redirect&app=' + location.port);</script>)",
         {"redirect"},
         {}},
        {"a subframe",
         "",
         R"(<script>
            document.write('<iframe src="' + SITE + '/page?case=frame&app=' + location.port + '"></iframe>');
            Corvane.window.getTitle().then((title) => log('beside the frame ' + title));</script>)",
         {"frame"},
         {"beside the frame Web content"}},
        // WebKit refuses a page's own navigation to a data: address: the page stays.
        {"a data: page",
         "",
         R"(<script>location = 'data:text/html,' + encodeURIComponent(REPORTER('data'));
            setTimeout(() => log('stayed on ' + location.protocol), 1000);</script>)",
         {},
         {"stayed on http:"}},
        {"a blob: page",
         "",
         R"(<script>
            location = URL.createObjectURL(new Blob([REPORTER('blob')], {type: 'text/html'}));</script>)",
         {"blob"},
         {}},
        {"window.open",
         "",
         R"(<script>
            log('window.open gave ' + window.open(SITE + '/page?case=open&app=' + location.port));</script>)",
         {},
         {"window.open gave null"}},
        {"window.open, browser policy",
         "browser",
         R"(<script>
            log('window.open gave ' + window.open(SITE + '/page?case=open&app=' + location.port));</script>)",
         {},
         {"window.open gave null"}},
        {"window.open, custom policy",
         "custom",
         R"(<script>
            log('window.open gave ' + window.open(SITE + '/page?case=open&app=' + location.port));</script>)",
         {},
         {"window.open gave null"}},
        {"a redirect back to the application",
         "",
         R"(<script>
            location = ELSEWHERE + '/redirect?to=' + encodeURIComponent(location.origin + '/home.html');</script>)",
         {},
         {"home Web content"}},
        {"the application's reload",
         "",
         R"(<script>
            if (!sessionStorage.getItem('again')) { sessionStorage.setItem('again', '1'); location.reload(); }
            else Corvane.window.getTitle().then((title) => log('reloaded ' + title));</script>)",
         {},
         {"reloaded Web content"}},
        {"a killed renderer",
         "",
         R"(<script>location = SITE + '/page?case=crash&app=' + location.port;</script>)",
         {"crash"},
         {},
         true},
        // The navigation policy "browser": the window stays, the desktop's browser shows the
        // page; an origin of the allow list is still shown in the window.
        {"location, browser policy",
         "",
         R"(<script>location = SITE + '/page?case=away&app=' + location.port;</script>)",
         {},
         {},
         false,
         "/page?case=away",
         {{"navigationPolicy", "browser"}},
         true},
        {"a redirect, browser policy",
         "",
         R"(<script>location = ELSEWHERE + '/redirect?to=' +
            encodeURIComponent(SITE + '/page?case=redirected&app=' + location.port);</script>)",
         {},
         {},
         false,
         "/page?case=redirected",
         {{"navigationPolicy", "browser"}},
         true},
        {"an allowed origin, browser policy",
         "",
         R"(<script>location = SITE + '/page?case=allowed&app=' + location.port;</script>)",
         {"allowed"},
         {},
         false,
         nullptr,
         {{"navigationPolicy", "browser"}, {"navigationAllowList", {"http://127.0.0.1:@PORT@"}}}},
    };
    std::string library =
        testing_support::readAll(std::string(CORVANE_SOURCE_DIR) + "/client/corvane.js");
    std::string port = std::to_string(site.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string page =
            replaced(replaced(R"(<!DOCTYPE html><script>
            const SITE = 'http://127.0.0.1:@PORT@', ELSEWHERE = 'http://localhost:@PORT@';
            const REPORTER = (name) => @REPORTER@;
            const log = (message) => Corvane.debug.log({message});
            Corvane.events.on('ping', () => log('still on ' + location.pathname));
            </script>)",
                              "@PORT@", port),
                     "@REPORTER@",
                     "`" +
                         replaced(reporter("${name}", site.port()), "</script>", "</scr` + `ipt>") +
                         "`") +
            c.body;
        json window = {{"title", "Web content"},
                       {"injectGlobals", true},
                       {"injectClientLibrary", true},
                       {"injectScript", "/inject.js"}};
        if (*c.newWindowPolicy) {
            window["newWindowPolicy"] = c.newWindowPolicy;
        }
        window.update(json::parse(replaced(c.window.dump(), "@PORT@", port)));
        json config = {
            {"applicationId", "t.webcontent"}, {"enableServer", true},
            {"enableNativeAPI", true},         {"url", "/"},
            {"tokenSecurity", "one-time"},     {"cli", {{"clientLibrary", "/js/corvane.js"}}},
            {"modes", {{"window", window}}}};
        testing_support::RecordingProgram browser("xdg-open");
        std::string path = std::filesystem::path(browser.path()).parent_path().string() + ":" +
                           std::getenv("PATH");
        desktop::WindowApp app(
            config,
            {{"js/corvane.js", library},
             {"inject.js", "var APP_SCRIPT = true;"},
             {"index.html", page},
             {"home.html", R"(<!DOCTYPE html><script>Corvane.window.getTitle().then(
                 (title) => Corvane.debug.log({message: 'home ' + title}));</script>)"}},
            {}, {"PATH=" + path});
        for (const char* line : c.lines) {
            EXPECT_TRUE(app.process().waitForOutput(line, 60s)) << app.process().out();
        }
        for (const char* name : c.reports) {
            EXPECT_EQ(site.report(name), "nothing") << name << "\n" << app.process().out();
        }
        if (c.killRenderer) {
            for (pid_t pid : desktop::webProcesses(app.process().pid())) {
                ::kill(pid, SIGKILL);
            }
            // The renderer's reload shows the same page, and it still sees nothing.
            EXPECT_EQ(site.report(c.reports[0], 2), "nothing") << app.process().out();
        }
        if (c.browser) {
            auto args = browser.waitForArgs();
            ASSERT_TRUE(args);
            EXPECT_NE(args->back().find(c.browser), std::string::npos) << args->back();
        }
        if (c.stays) {
            ASSERT_TRUE(app.connect());
            app.call("events.broadcast", {{"event", "ping"}});
            EXPECT_TRUE(app.process().waitForOutput("still on /", 20s)) << app.process().out();
        }
    }
    EXPECT_EQ(site.out().find("CV_"), std::string::npos) << site.out();
    EXPECT_EQ(site.out().find("Corvane"), std::string::npos) << site.out();
}

} // namespace

namespace {

// The application as the permission and download tests need it: its page, and the window
// options under test.
std::unique_ptr<desktop::WindowApp>
startApp(const json& window, const std::string& body, const std::vector<std::string>& env = {},
         std::vector<std::pair<std::string, std::string>> files = {}) {
    json options = {{"title", "Web content"}};
    options.update(window);
    json config = {{"applicationId", "t.webcontent"},
                   {"enableServer", true},
                   {"enableNativeAPI", true},
                   {"url", "/"},
                   {"modes", {{"window", options}}}};
    files.emplace_back("js/corvane.js", testing_support::readAll(std::string(CORVANE_SOURCE_DIR) +
                                                                 "/client/corvane.js"));
    files.emplace_back("index.html",
                       R"(<!DOCTYPE html><script src="/js/corvane.js"></script><script>
                       const log = (message) => Corvane.debug.log({message});</script>)" +
                           body);
    return std::make_unique<desktop::WindowApp>(config, files, std::vector<std::string>{}, env);
}

std::string activeWindowName() {
    std::string name = desktop::run("xdotool getactivewindow getwindowname 2>/dev/null");
    return name.empty() ? name : name.substr(0, name.size() - 1);
}

// Activates the window titled `title` and types `keys` into it ("alt+a").
bool answerDialog(const std::string& title, const std::string& keys) {
    std::string dialog = desktop::findWindow(title, 30s);
    if (dialog.empty()) {
        return false;
    }
    if (!desktop::eventually(
            [&] {
                desktop::run("xdotool windowactivate " + dialog + " windowfocus --sync " + dialog);
                return activeWindowName() == title;
            },
            30s)) {
        return false;
    }
    desktop::run("xdotool key --clearmodifiers " + keys);
    return true;
}

// The shown window that stands over `dialog` (transient for it): the question a dialog asks.
// Found by that, not by its title, which GTK may set only once it has drawn the question.
std::string questionOver(const std::string& dialog, std::chrono::milliseconds timeout) {
    std::string question;
    desktop::eventually(
        [&] {
            std::istringstream shown(desktop::run("xdotool search --onlyvisible --class ."));
            for (std::string window; std::getline(shown, window);) {
                std::string over = desktop::run("xprop -id " + window + " WM_TRANSIENT_FOR");
                size_t at = over.find("# 0x");
                if (at != std::string::npos &&
                    std::stoul(over.substr(at + 2), nullptr, 16) == std::stoul(dialog)) {
                    question = window;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return question;
}

// Escape to the first of `windows` that is still shown, until none is (a key sent before the
// focus arrived goes nowhere; one that arrives twice closes the next). A machine busy with
// other work may take seconds to show and close a dialog.
bool dismiss(const std::vector<std::string>& windows) {
    return desktop::eventually(
        [&] {
            for (const auto& window : windows) {
                if (desktop::run("xwininfo -id " + window).find("IsViewable") !=
                    std::string::npos) {
                    desktop::run("xdotool windowactivate " + window + " windowfocus --sync " +
                                 window + " key Escape");
                    return false;
                }
            }
            return true;
        },
        30s);
}

// A click in the middle of the window titled `title`: a page may ask for some permissions
// only in answer to the user.
void clickInto(const std::string& title) {
    std::string window = desktop::findWindow(title);
    desktop::Rect area = desktop::contentArea(window);
    desktop::run("xdotool windowactivate --sync " + window + " mousemove " +
                 std::to_string(area.x + area.width / 2) + " " +
                 std::to_string(area.y + area.height / 2) + " click 1");
}

class WebContentUnderAWindowManager : public ::testing::Test {
protected:
    desktop::WindowManager manager;
};

TEST_F(WebContentUnderAWindowManager, PermissionRequestsFollowThePolicy) {
    // The location first; then, on a click (WebKit asks about notifications only then),
    // notifications. No location service runs here: a page that may use it is told that the
    // position is unavailable.
    const char* page = R"(<body style="height: 100vh"><script>
        const geolocation = () => new Promise((done) => navigator.geolocation.getCurrentPosition(
            () => done('allowed'), (error) => done(error.code === error.PERMISSION_DENIED ? 'denied' : 'allowed'),
            {timeout: 3000}));
        Corvane.ready.then(async () => {
            log('geolocation ' + await geolocation());
            document.addEventListener('click', async () =>
                log('notifications ' + await Notification.requestPermission()), {once: true});
            log('ready');
        });</script></body>)";
    struct Case {
        const char* name;
        json permissions;
        // The keys that answer the question about the location, and then about notifications.
        std::vector<const char*> answers;
        const char* notifications;
        const char* geolocation;
    } cases[] = {
        {"not configured", nullptr, {}, "denied", "denied"},
        {"denied", {{"notifications", "deny"}, {"geolocation", "deny"}}, {}, "denied", "denied"},
        {"allowed",
         {{"notifications", "allow"}, {"geolocation", "allow"}},
         {},
         "granted",
         "allowed"},
        {"asked",
         {{"notifications", "ask"}, {"geolocation", "ask"}},
         {"alt+d", "alt+a"},
         "granted",
         "denied"},
        {"asked, the other way",
         {{"notifications", "ask"}, {"geolocation", "ask"}},
         {"alt+a", "alt+d"},
         "denied",
         "allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json window = json::object();
        if (!c.permissions.is_null()) {
            window["permissions"] = c.permissions;
        }
        auto app = startApp(window, page);
        auto& runtime = app->process();
        if (!c.answers.empty()) {
            EXPECT_TRUE(answerDialog("Web content: permission", c.answers[0])) << runtime.out();
        }
        EXPECT_TRUE(runtime.waitForOutput(std::string("geolocation ") + c.geolocation, 30s))
            << runtime.out();
        ASSERT_TRUE(runtime.waitForOutput("ready", 30s)) << runtime.out();
        clickInto("Web content");
        if (!c.answers.empty()) {
            EXPECT_TRUE(answerDialog("Web content: permission", c.answers[1])) << runtime.out();
        }
        EXPECT_TRUE(runtime.waitForOutput(std::string("notifications ") + c.notifications, 30s))
            << runtime.out();
        EXPECT_TRUE(
            desktop::run("xdotool search --onlyvisible --name 'Web content: permission'").empty());
    }
}

TEST_F(WebContentUnderAWindowManager, DownloadsAreSavedWhereTheUserSaysAndNeverOverwrite) {
    testing_support::TempDir home;
    home.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + home.str() + "/Downloads\"\n");
    home.write("Downloads/report.txt", "kept");
    home.write("chosen/.keep", "");
    std::string content(300 * 1024, 'x');
    // The page's link offers the name `offered`.
    auto page = [](const std::string& offered) {
        return R"(<a id="get" href="/files/data.bin" download=")" + offered + R"(">get</a>
        <script>Corvane.ready.then(() => log('ready'));
        Corvane.events.on('ping', () => { if (!get.dataset.clicked) { get.dataset.clicked = 1; get.click(); log('clicked'); } });
        </script>)";
    };
    // 404 bytes, where the file system takes 255, of which the web view's ".wkdownload" while
    // it writes takes 11: cut between two characters, the extension kept.
    std::string e = "\xC3\xA9", longName, shortened;
    for (int i = 0; i < 200; ++i) {
        longName += e;
        shortened += i < 120 ? e : "";
    }
    struct Case {
        const char* name;
        std::string offered;
        const char* policy;
        // What the user types into the save dialog, in order, each followed by Return ("": the
        // name the dialog offers, taken as it is).
        std::vector<std::string> typed;
        const char* status;
        std::string path; // where it was saved
    } cases[] = {
        {"into the user's download folder under a new name",
         "report.txt",
         "folder",
         {},
         "completed",
         home.str() + "/Downloads/report (1).txt"},
        {"under a name the file system takes",
         longName + ".txt",
         "folder",
         {},
         "completed",
         home.str() + "/Downloads/" + shortened + ".txt"},
        {"where the save dialog says",
         "report.txt",
         "ask",
         {home.str() + "/chosen/new.txt"},
         "completed",
         home.str() + "/chosen/new.txt"},
        // The dialog asks before replacing; "Cancel" there, then Escape, saves nothing.
        // The dialog opens on the download folder with the page's name, report.txt, which is
        // there: taken as it is, the dialog asks before replacing; "Cancel" there, then Escape,
        // saves nothing.
        {"not over a file the user keeps", "report.txt", "ask", {""}, "cancelled", ""},
        {"nowhere", "report.txt", "deny", {}, "cancelled", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app =
            startApp({{"downloadPolicy", c.policy}}, page(c.offered),
                     {"XDG_CONFIG_HOME=" + home.str() + "/.config"}, {{"files/data.bin", content}});
        ASSERT_TRUE(app->connect());
        ASSERT_TRUE(app->process().waitForOutput("ready", 30s)) << app->process().out();
        // Until the page, whose listener may not be registered yet, has started the download.
        ASSERT_TRUE(desktop::eventually([&] {
            app->call("events.broadcast", {{"event", "ping"}});
            return app->countOutput("clicked") > 0;
        })) << app->process().out();
        std::string dialog;
        for (const auto& typed : c.typed) {
            dialog = desktop::findWindow("Save File", 30s);
            if (typed.empty()) {
                ASSERT_TRUE(answerDialog("Save File", "Return")) << app->process().out();
                continue;
            }
            ASSERT_TRUE(answerDialog("Save File", "ctrl+a")) << app->process().out();
            desktop::run("xdotool type --delay 5 '" + typed + "'");
            desktop::run("xdotool key Return");
        }
        if (std::string(c.status) == "cancelled" && !c.typed.empty()) {
            // GTK's question whether to replace the file: no; then the dialog itself is
            // cancelled.
            std::string question = questionOver(dialog, 30s);
            ASSERT_FALSE(question.empty())
                << app->process().out() << "windows shown: "
                << desktop::run("xdotool search --onlyvisible --name . getwindowname %@");
            ASSERT_TRUE(dismiss({question, dialog})) << app->process().out();
        }
        auto end = app->event("downloadEnd", 30s);
        ASSERT_TRUE(end) << app->process().out();
        EXPECT_EQ((*end)["status"], c.status) << *end;
        EXPECT_EQ((*end)["path"], c.path) << *end;
        if (!c.path.empty()) {
            EXPECT_TRUE(testing_support::readAll(c.path) == content) << "the file as served";
        }
        EXPECT_EQ(testing_support::readAll(home.str() + "/Downloads/report.txt"), "kept");
    }
}

} // namespace

namespace {

// Ctrl+= zooms the page in when zoomKeys is on (the page sees its view grow narrower in CSS
// pixels, not the keys); when it is off the page gets the keys.
TEST_F(WebContentUnderAWindowManager, ZoomKeysFollowTheirOption) {
    const char* page = R"(<script>
        const width = innerWidth;
        addEventListener('resize', () => log('width ' + (innerWidth < width ? 'narrower' : 'same')));
        addEventListener('keydown', (event) => { if (event.ctrlKey && event.key !== 'Control') log('page got ' + event.key); });
        Corvane.ready.then(() => log('ready'));</script>)";
    struct Case {
        json zoomKeys;
        const char* seen;
    } cases[] = {{nullptr, "width narrower"}, {true, "width narrower"}, {false, "page got ="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoomKeys.dump());
        json window = json::object();
        if (!c.zoomKeys.is_null()) {
            window["zoomKeys"] = c.zoomKeys;
        }
        auto app = startApp(window, page);
        ASSERT_TRUE(app->process().waitForOutput("ready", 30s)) << app->process().out();
        clickInto("Web content");
        desktop::run("xdotool key --clearmodifiers ctrl+equal");
        EXPECT_TRUE(app->process().waitForOutput(c.seen, 20s)) << app->process().out();
    }
}

} // namespace
