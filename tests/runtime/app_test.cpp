// The app methods that end the runtime or use its standard streams, on the real executable.
#include "support/runtime_page.h"
#include "support/runtime_process.h"
#include "support/test_support.h"
#include "support/ws_client.h"

#include <csignal>
#include <gtest/gtest.h>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::RuntimePage;
using testing_support::RuntimeProcess;
using testing_support::TempDir;
using testing_support::WsClient;

namespace {

// No display; browser mode hands its URL to a handler that does nothing.
using testing_support::kHeadlessNoBrowser;

const char* const kBrowserApp = R"({"defaultMode": "browser", "enableServer": true,
                                "enableNativeAPI": true, "exportAuthInfo": true})";

TEST(AppProcess, ExitEndsWithTheStatusGivenAndKillWithSigint) {
    struct Case {
        const char* method;
        json data;
        int status;
    } cases[] = {
        {"app.exit", nullptr, 0},           {"app.exit", {{"code", 3}}, 3},
        {"app.exit", {{"code", 255}}, 255}, {"app.exit", {{"code", nullptr}}, 0},
        {"app.killProcess", nullptr, 130},
    };
    for (const auto& c : cases) {
        TempDir app;
        app.write("corvane.config.json", kBrowserApp);
        RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, kHeadlessNoBrowser);
        RuntimePage page(runtime, app);
        // A status that does not fit a byte is refused, and the runtime goes on.
        EXPECT_EQ(page.call("app.exit", {{"code", 256}})["error"]["code"], "CE_RT_NATRTER");
        page.send(c.method, c.data);
        EXPECT_EQ(runtime.waitExit(10s), c.status) << c.method << " " << c.data;
        if (std::string(c.method) == "app.exit") {
            // No answer comes: the process ended before one was written.
            EXPECT_FALSE(
                page.client().nextMatching([](const json& m) { return m.contains("id"); }, 200ms));
        }
    }
}

TEST(AppProcess, StandardInputAndOutputThroughRealPipes) {
    TempDir app;
    app.write("corvane.config.json", kBrowserApp);
    RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, kHeadlessNoBrowser, true);
    RuntimePage page(runtime, app);

    // The call waits for its line: nothing has been written yet.
    std::string waiting = page.send("app.readProcessInput");
    EXPECT_FALSE(page.reply(waiting, 300ms));
    runtime.input("first\nsecond\nthird\n\nafter");
    EXPECT_EQ(page.reply(waiting), json({{"returnValue", "first"}, {"success", true}}));
    // readAll stops at the empty line, which is consumed; the rest waits for the next call.
    EXPECT_EQ(page.call("app.readProcessInput", {{"readAll", true}}),
              json({{"returnValue", "second\nthird\n"}, {"success", true}}));
    runtime.closeInput();
    // The last line has no line feed: the end of the input ends it.
    EXPECT_EQ(page.call("app.readProcessInput"),
              json({{"returnValue", "after"}, {"success", true}}));
    EXPECT_EQ(page.call("app.readProcessInput", {{"readAll", true}}),
              json({{"returnValue", ""}, {"success", true}}));

    std::string bytes("<out:abc\0", 9);
    EXPECT_EQ(page.call("app.writeProcessOutput", {{"data", bytes}}),
              json({{"message", "Wrote data to stdout"}, {"success", true}}));
    EXPECT_EQ(page.call("app.writeProcessOutput", {{"data", "def>"}}),
              json({{"message", "Wrote data to stdout"}, {"success", true}}));
    EXPECT_EQ(page.call("app.writeProcessError", {{"data", "<err>"}}),
              json({{"message", "Wrote data to stderr"}, {"success", true}}));
    // Exactly the bytes given, NUL included, nothing added (read back by the capturing
    // threads, which may still be on their way).
    EXPECT_TRUE(runtime.waitForOutput(std::string("<out:abc\0def>", 13), 10s)) << runtime.out();
    for (int tries = 0; tries < 500 && runtime.err().find("<err>") == std::string::npos; ++tries) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(runtime.err().find("<err>"), std::string::npos) << runtime.err();

    page.send("app.exit", {{"code", 7}});
    EXPECT_EQ(runtime.waitExit(10s), 7);
}

} // namespace
