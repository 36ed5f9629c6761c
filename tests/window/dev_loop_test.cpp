// The development loop in a real window: an edit reloads the page, which keeps its one-time
// access token; a burst of writes reloads once; the page's errors reach the terminal; a
// development server's pages use the native API.
#include "support/runtime_process.h"
#include "support/test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <regex>

using namespace std::chrono_literals;

namespace {

// Read from the source tree, so the pages run the current client library.
std::string library() {
    return testing_support::readAll(std::string(CORVANE_SOURCE_DIR) + "/client/corvane.js");
}

// Each load of the page logs its mark (from mark.js) and the answer of a native call.
const char* const kDevPage = R"(<!DOCTYPE html>
<script src="/js/corvane.js"></script><script src="/mark.js"></script>
<script>Corvane.window.getTitle().then((title) => Corvane.debug.log({message: 'load ' + MARK + ' ' + title}),
                                       (error) => Corvane.debug.log({message: 'load ' + MARK + ' ' + error.code}));</script>)";

// Overlapping occurrences count separately, which makes no difference for the marks searched here.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Each write to mark.js changes MARK, so the logged line tells which version of the file a load
// ran. The title in the same line shows that the native call was still accepted after that reload.
TEST(DevLoop, AnEditReloadsTheWindowWhosePageKeepsItsOneTimeToken) {
    testing_support::TempDir app;
    app.write("corvane.config.json",
              R"({"applicationId": "t.devloop", "enableServer": true, "enableNativeAPI": true,
                  "url": "/", "modes": {"window": {"title": "Dev"}}})");
    app.write("js/corvane.js", library());
    app.write("index.html", kDevPage);
    app.write("mark.js", "var MARK = 'first';");
    testing_support::RuntimeProcess runtime(app.str(), {"--path=" + app.str(), "--watch"});
    ASSERT_TRUE(runtime.waitForOutput("load first Dev", 60s)) << runtime.out() << runtime.err();

    // The object argument is expected in the terminal as JSON, so {at: 2} becomes {"at":2}.
    app.write("mark.js", "var MARK = 'second'; console.error('trouble in', MARK, {at: 2});");
    ASSERT_TRUE(runtime.waitForOutput("load second Dev", 20s)) << runtime.out();
    EXPECT_TRUE(runtime.waitForOutput(R"(Page: console.error: trouble in second {"at":2})", 10s))
        << runtime.out();

    // An editor's save-all or a bundler's output: one reload, of the last state.
    for (int i = 0; i < 50; ++i) {
        // The marks run from burst0 to burst49, so waiting for burst49 checks that the reload saw
        // the final write.
        app.write("mark.js", "var MARK = 'burst" + std::to_string(i) + "';");
    }
    ASSERT_TRUE(runtime.waitForOutput("load burst49 Dev", 20s)) << runtime.out();
    app.write("mark.js", "var MARK = 'last'; Promise.reject(new Error('nobody caught me'));");
    ASSERT_TRUE(runtime.waitForOutput("load last Dev", 20s)) << runtime.out();
    EXPECT_TRUE(runtime.waitForOutput("Page: unhandled rejection: nobody caught me", 10s))
        << runtime.out();
    // "load burst" matches any of the fifty marks, so a reload in mid-burst would raise the count.
    // It is checked only after the "last" load, which gives a late extra reload time to show up.
    EXPECT_EQ(count(runtime.out(), "load burst"), 1u) << runtime.out();
    // The page logs the error code when its native call fails, so a load that had lost its token
    // would leave this code in the output.
    EXPECT_EQ(count(runtime.out(), "CE_CL_NOTOKEN"), 0u) << runtime.out();

    runtime.signal(SIGINT);
    // 128 plus the signal's number: SIGINT is 2, giving 130, and SIGTERM is 15, giving 143 in the
    // next test.
    EXPECT_EQ(runtime.waitExit(20s), 130);
}

// The title "On Dev" stands only in the windowed application's configuration, so a page from the
// other server can log it only if its call reached the window's runtime.
TEST(DevLoop, TheWindowOnADevelopmentServerUsesTheNativeApi) {
    // The development server: another runtime serving a page in cloud mode.
    testing_support::TempDir site;
    site.write("corvane.config.json",
               R"({"applicationId": "t.devserver", "enableServer": true, "url": "/"})");
    site.write("js/corvane.js", library());
    site.write("index.html", R"(<!DOCTYPE html><script src="/js/corvane.js"></script>
        <script>Corvane.window.getTitle().then((title) => Corvane.debug.log({message: 'dev page ' + location.origin + ' ' + title}),
                                               (error) => Corvane.debug.log({message: 'dev page failed ' + error.code}));</script>)");
    testing_support::RuntimeProcess server(site.str(), {"--path=" + site.str(), "--mode=cloud"});
    ASSERT_TRUE(server.waitForOutput("is available at", 20s)) << server.out() << server.err();
    std::smatch found;
    std::string out = server.out();
    // The match stops before a slash or whitespace, leaving the bare origin, the same form as the
    // page's location.origin. `found` points into `out`, so that string must stay unchanged while
    // found[1] is in use.
    ASSERT_TRUE(std::regex_search(out, found, std::regex("is available at (http://[^/\\s]+)")))
        << out;
    // The option gets the origin with a slash added; the expected log line below uses it without.
    std::string devUrl = found[1].str() + "/";

    testing_support::TempDir app;
    app.write("corvane.config.json",
              R"({"applicationId": "t.devurl", "enableServer": true, "enableNativeAPI": true,
                  "url": "/", "modes": {"window": {"title": "On Dev"}}})");
    testing_support::RuntimeProcess runtime(app.str(),
                                            {"--path=" + app.str(), "--dev-url=" + devUrl});
    EXPECT_TRUE(runtime.waitForOutput("dev page " + found[1].str() + " On Dev", 60s))
        << runtime.out() << runtime.err();
    // The window goes first, so its page does not lose its server while still on show.
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(20s), 143);
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitExit(20s), 143);
}

} // namespace
