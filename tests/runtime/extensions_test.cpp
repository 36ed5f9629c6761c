// Extensions as an application configures them: real child processes of the real runtime that
// connect back to its server, and the ones that never do.
#include "support/runtime_page.h"
#include "support/runtime_process.h"
#include "support/test_support.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::RuntimePage;
using testing_support::RuntimeProcess;
using testing_support::TempDir;
namespace stdfs = std::filesystem;

namespace {

using testing_support::kHeadlessNoBrowser;
// The directory is a string literal given by the build, joined to the rest at compile time, so the
// script is found whatever folder the test runs in.
const std::string kEcho = CORVANE_SOURCE_DIR "/tests/fixtures/echo_extension.mjs";

// The complete reply of a method that has nothing to return; comparing with it also rules out
// extra members.
json success() {
    return {{"success", true}};
}

// Whether `marker` ends an argument of the command line `arguments` (NUL-separated) as a word
// of its own: the marker of a test whose process id is this one's with a digit more, or any
// other text that merely holds it, is not this test's.
bool endsAnArgument(const std::string& arguments, const std::string& marker) {
    for (size_t at = arguments.find(marker); at != std::string::npos;
         at = arguments.find(marker, at + 1)) {
        size_t end = at + marker.size();
        bool wordStarts = at == 0 || arguments[at - 1] == '\0' || arguments[at - 1] == ' ';
        if (wordStarts && (end == arguments.size() || arguments[end] == '\0')) {
            return true;
        }
    }
    return false;
}

// The processes whose command line ends an argument with `marker` (the last word of every
// command here).
std::vector<pid_t> processesWith(const std::string& marker) {
    std::vector<pid_t> found;
    for (const auto& entry : stdfs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (endsAnArgument(testing_support::readAll(entry.path() / "cmdline"), marker) &&
            std::stoi(name) != ::getpid()) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Polls until no process carries the marker. The deadline is looked at only after a search has
// found one, so there is at least one search even with a timeout of zero. The steady clock keeps a
// change of the system time from shortening or stretching the wait.
bool goneWithin(const std::string& marker, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!processesWith(marker).empty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Sends a call of `method` and reads until both its reply and the first message that `wanted`
// accepts have come, in either order: what the call sets off in an extension may reach the page
// before the call's own reply, and a plain call skips whatever comes before its reply. The
// reply's data and that message; null for what did not come within 10 s.
std::pair<json, json> callAndAwait(RuntimePage& page, const std::string& method, const json& data,
                                   const std::function<bool(const json&)>& wanted) {
    std::string id = page.send(method, data);
    json reply;
    json seen;
    page.client().nextMatching(
        [&](const json& m) {
            if (m.contains("id") && m["id"] == id) {
                reply = m["data"];
            } else if (seen.is_null() && wanted(m)) {
                seen = m;
            }
            return !reply.is_null() && !seen.is_null();
        },
        10s);
    return {reply, seen};
}

// An application whose extensions are `extensions`, in browser mode with its server.
void writeApplication(const TempDir& app, const json& extensions) {
    // Without enableNativeAPI the calls the tests make through their page would be refused,
    // extensions.getStats among them.
    json config = {{"defaultMode", "browser"}, {"enableServer", true},
                   {"enableNativeAPI", true},  {"exportAuthInfo", true},
                   {"enableExtensions", true}, {"extensions", extensions}};
    // Has to be written before the RuntimeProcess is created, since the runtime reads it when it
    // starts.
    app.write("corvane.config.json", config.dump());
}

TEST(Extensions, StartConnectTalkAndStopWithTheRuntime) {
    TempDir app;
    // A marker of this test in every command, to find its processes.
    std::string marker = "60." + std::to_string(::getpid());
    std::string echo = "node " + kEcho + " ${CV_PATH}/echo-input.json " + marker;
    writeApplication(
        app, json::array({
                 {{"id", "t.echo"}, {"command", "exit 9"}, {"commandLinux", echo}},
                 {{"id", "t.silent"}, {"commandLinux", "sleep 60." + std::to_string(::getpid())}},
                 {{"id", "t.crash"}, {"commandLinux", "echo crashing at start >&2; exit 3"}},
                 {{"id", "t.missing"}, {"commandLinux", "/nonexistent/" + marker}},
                 {{"command", "touch ${CV_PATH}/no-id-ran"}},
                 {{"id", "t.nocommand"}},
                 {{"id", "t.badcommand"}, {"command", 5}},
                 {{"id", 7}, {"command", "true"}},
                 "not an object",
             }));
    RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, kHeadlessNoBrowser);
    RuntimePage page(runtime, app);
    ASSERT_TRUE(page.connected());
    auto ready = page.client().nextEvent("echoReady", 20s);
    ASSERT_TRUE(ready) << runtime.out() << runtime.err();
    EXPECT_EQ((*ready)["id"], "t.echo");

    // Its input: one line of JSON, no line feed, members in order, then the end of the input.
    std::string input = testing_support::readAll(app.path() / "echo-input.json");
    json details = json::parse(input);
    EXPECT_EQ(input, details.dump());
    EXPECT_EQ(details["cvExtensionId"], "t.echo");
    EXPECT_EQ(details["cvPort"], std::to_string(page.port()));
    EXPECT_EQ(details["cvToken"], page.token());
    EXPECT_EQ(details["cvConnectToken"], page.connectToken());

    EXPECT_EQ(page.call("extensions.getStats"),
              json({{"returnValue",
                     {{"connected", {"t.echo"}},
                      {"loaded", {"t.echo", "t.silent", "t.crash", "t.missing", "t.nocommand"}}}},
                    {"success", true}}));
    EXPECT_FALSE(stdfs::exists(app.path() / "no-id-ran"));
    EXPECT_NE(runtime.err().find("crashing at start"), std::string::npos) << runtime.err();
    EXPECT_TRUE(runtime.waitForOutput("extensions[6].command is not a string", 1s));
    EXPECT_NE(runtime.out().find("extensions[7].id is not a string"), std::string::npos);
    EXPECT_NE(runtime.out().find("extensions[8] is not an object"), std::string::npos);

    // A dispatch reaches the one extension; a broadcast every extension and no page.
    // The echo answers the connect events too; the dispatch is the first event named "ping".
    auto [dispatched, echoed] = callAndAwait(
        page, "extensions.dispatch",
        {{"extensionId", "t.echo"}, {"event", "ping"}, {"data", {{"n", 1}}}}, [](const json& m) {
            return m.value("event", "") == "echo" && m["data"]["received"]["event"] == "ping";
        });
    EXPECT_EQ(dispatched, success());
    ASSERT_TRUE(echoed.is_object());
    EXPECT_EQ(echoed["data"]["received"], json({{"data", {{"n", 1}}}, {"event", "ping"}}));
    auto [broadcast, heard] =
        callAndAwait(page, "extensions.broadcast", {{"event", "all"}}, [](const json& m) {
            return m.value("event", "") == "all" ||
                   (m.value("event", "") == "echo" && m["data"]["received"]["event"] == "all");
        });
    EXPECT_EQ(broadcast, success());
    ASSERT_TRUE(heard.is_object());
    EXPECT_EQ(heard["data"]["received"], json({{"data", nullptr}, {"event", "all"}}))
        << "the page must not hear the broadcast itself";

    for (const char* id : {"t.silent", "t.crash", "t.missing", "t.unknown"}) {
        EXPECT_EQ(page.call("extensions.dispatch", {{"extensionId", id}, {"event", "x"}}),
                  json({{"error",
                         {{"code", "CE_EX_EXTNOTC"},
                          {"message", std::string(id) + " is not connected yet"}}}}));
    }
    EXPECT_EQ(page.call("extensions.dispatch", {{"event", "x"}})["error"]["message"],
              "Native method execution error occurred. Required parameter is missing: "
              "extensionId");
    EXPECT_EQ(page.call("extensions.dispatch", {{"extensionId", "t.echo"}})["error"]["message"],
              "Native method execution error occurred. Required parameter is missing: event");
    EXPECT_EQ(page.call("extensions.broadcast", {{"data", 1}})["error"]["message"],
              "Native method execution error occurred. Required parameter is missing: event");

    // The extensions live until the runtime exits, are asked to stop, and do not outlive it.
    EXPECT_FALSE(processesWith(marker).empty());
    page.send("app.exit", {{"code", 4}});
    EXPECT_EQ(runtime.waitExit(10s), 4);
    EXPECT_TRUE(goneWithin(marker, 5s));
    EXPECT_EQ(testing_support::readAll(app.path() / "echo-input.json.signals").substr(0, 7),
              "SIGINT\n");
}

// SIGKILL cannot be caught, so the runtime gets no chance to stop its children itself, unlike the
// orderly exit tested above.
TEST(Extensions, NoExtensionOutlivesAKilledRuntime) {
    TempDir app;
    // A single program runs in the shell's place, so the kernel ends it with the runtime.
    std::string marker = "60." + std::to_string(::getpid());
    writeApplication(
        app, json::array({{{"id", "t.echo"},
                           {"commandLinux", "node " + kEcho + " ${CV_PATH}/in.json " + marker}},
                          {{"id", "t.sleeper"},
                           {"commandLinux", "sleep 60." + std::to_string(::getpid())}}}));
    RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, kHeadlessNoBrowser);
    RuntimePage page(runtime, app);
    // The kill must come after the echo is up; otherwise the check that processes exist could
    // fail, or their later absence would prove nothing.
    ASSERT_TRUE(page.client().nextEvent("echoReady", 20s));
    EXPECT_FALSE(processesWith(marker).empty());
    runtime.signal(SIGKILL);
    // The status follows the shell's convention for a death by signal: 128 + 9 = 137.
    EXPECT_EQ(runtime.waitExit(10s), 128 + SIGKILL);
    EXPECT_TRUE(goneWithin(marker, 5s));
}

TEST(Extensions, AHundredExtensionsAndNone) {
    TempDir app;
    json many = json::array();
    for (int i = 0; i < 100; ++i) {
        // Each of them ends at once without connecting, so the runtime has a hundred short-lived
        // children to deal with.
        many.push_back({{"id", "t.n" + std::to_string(i)}, {"commandLinux", "exit 0"}});
    }
    writeApplication(app, many);
    RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, kHeadlessNoBrowser);
    RuntimePage page(runtime, app);
    // The connection details are exported before the extensions start.
    json stats;
    // Up to 200 rounds with 50 ms between them, so about ten seconds plus the time of the calls. A
    // reply without "returnValue" counts as size 0 and is simply asked for again.
    for (int tries = 0; tries < 200; ++tries) {
        stats = page.call("extensions.getStats");
        if (stats["returnValue"]["loaded"].size() == 100u) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    // Ends the test if the list is short, because the next line reads its last entry. That entry
    // being "t.n99" shows that the order of the configuration is kept.
    ASSERT_EQ(stats["returnValue"]["loaded"].size(), 100u) << stats;
    EXPECT_EQ(stats["returnValue"]["loaded"][99], "t.n99");
    EXPECT_EQ(stats["returnValue"]["connected"], json::array());
    runtime.signal(SIGTERM);
    // 143 is 128 + 15, the number of SIGTERM.
    EXPECT_EQ(runtime.waitExit(10s), 143);

    // Switched on without a list: nothing starts, nothing is loaded, the pages are told.
    TempDir bare;
    bare.write("corvane.config.json",
               R"({"defaultMode": "browser", "enableServer": true, "enableNativeAPI": true,
                   "exportAuthInfo": true, "enableExtensions": true,
                   "globalVariables": {"x": 1}})");
    // A second runtime with its own folder, because the first has ended and the configuration is
    // read at the start.
    RuntimeProcess plain(bare.str(), {"--path=" + bare.str()}, kHeadlessNoBrowser);
    RuntimePage other(plain, bare);
    EXPECT_EQ(other.call("extensions.getStats"),
              json({{"returnValue", {{"connected", json::array()}, {"loaded", json::array()}}},
                    {"success", true}}));
    other.send("app.exit");
    EXPECT_EQ(plain.waitExit(10s), 0);
}

} // namespace

namespace {

TEST(Extensions, TheSampleTalksToItsExtension) {
    TempDir app;
    // The runtime works on a copy, so whatever it writes into the application's folder stays out
    // of the source tree. The recursive option brings the subfolders along.
    stdfs::copy(CORVANE_SOURCE_DIR "/examples/hello", app.path(), stdfs::copy_options::recursive);
    // The mode and the export are set on the command line, so the sample's configuration is used
    // as it stands.
    RuntimeProcess runtime(app.str(), {"--path=" + app.str(), "--mode=cloud", "--export-auth-info"},
                           kHeadlessNoBrowser);
    RuntimePage page(runtime, app);
    ASSERT_TRUE(page.connected());
    // The greeter connects on its own after the start; until then it is not connected yet.
    json greet = {{"extensionId", "js.corvane.hello.greeter"},
                  {"event", "greet"},
                  {"data", {{"name", "test"}}}};
    json answer = page.call("extensions.dispatch", greet);
    // Tries for about ten seconds. While it waits, "not connected" is the only acceptable error,
    // so any other failure is reported in the round where it appears and not hidden by a later
    // success.
    for (int tries = 0; tries < 200 && answer != json({{"success", true}}); ++tries) {
        EXPECT_EQ(answer["error"]["code"], "CE_EX_EXTNOTC");
        std::this_thread::sleep_for(50ms);
        answer = page.call("extensions.dispatch", greet);
    }
    ASSERT_EQ(answer, json({{"success", true}})) << runtime.out() << runtime.err();
    auto greeting = page.client().nextEvent("greeting");
    ASSERT_TRUE(greeting) << runtime.out() << runtime.err();
    // The answer is number 1 even after many tries, because a refused dispatch does not reach the
    // greeter and so is not counted.
    EXPECT_EQ((*greeting)["text"], "Hello, test! (answer 1 from js.corvane.hello.greeter)");
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(10s), 143);
}

} // namespace
