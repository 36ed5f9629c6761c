// Children of the real runtime: none outlives it, however it ends; the trash of the desktop.
#include "support/child_process.h"
#include "support/recording_program.h"
#include "support/runtime_process.h"
#include "support/test_support.h"
#include "support/ws_client.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::isRunning;
using testing_support::RecordingProgram;
using testing_support::RuntimeProcess;
using testing_support::TempDir;
using testing_support::WsClient;

namespace {

using testing_support::kHeadlessNoBrowser;

// A runtime with its server and the native API, and a page connected to it.
class Connected {
public:
    Connected(const TempDir& app, const std::vector<std::string>& args,
              const std::vector<std::string>& env = kHeadlessNoBrowser)
        : runtime(app.str(), args, env) {
        EXPECT_TRUE(runtime.waitForOutput("Auth info was exported to", 10s)) << runtime.out();
        json info = json::parse(testing_support::readAll(app.path() / ".tmp" / "auth_info.json"));
        token = info["cvToken"];
        EXPECT_TRUE(client.connect("ws://127.0.0.1:" + std::to_string(info["cvPort"].get<int>()) +
                                   "/?connectToken=" + info["cvConnectToken"].get<std::string>()));
    }

    json call(const std::string& method, const json& data) {
        std::string id = std::to_string(++calls);
        client.send(
            json{{"id", id}, {"method", method}, {"accessToken", token}, {"data", data}}.dump());
        auto reply = client.nextMatching([&](const json& m) { return m.value("id", "") == id; });
        EXPECT_TRUE(reply) << method;
        return reply ? reply->json()["data"] : json();
    }

    RuntimeProcess runtime;
    WsClient client;
    std::string token;
    int calls = 0;
};

std::string config(const std::string& extra = "") {
    return R"({"applicationId": "t.proc", "defaultMode": "cloud", "enableServer": true,
               "enableNativeAPI": true, "exportAuthInfo": true)" +
           extra + "}";
}

// The first child of `parent`, once it has one.
pid_t childOf(pid_t parent) {
    std::string file =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(5ms)) {
        std::string children = testing_support::readAll(file);
        if (!children.empty()) {
            return std::stoi(children);
        }
    }
    return -1;
}

bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (isRunning(pid)) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(Processes, NoChildOutlivesAKilledRuntime) {
    TempDir app;
    RecordingProgram browser("chromium", true);
    app.write("corvane.config.json",
              config(R"(, "defaultMode": "chrome", "modes": {"chrome": {"browserBinary": ")" +
                     browser.path() + "\"}}"));
    Connected page(app, {"--path=" + app.str()});
    ASSERT_TRUE(browser.waitForArgs());
    json spawned = page.call("os.spawnProcess", {{"command", "sleep 1000"}});
    ASSERT_EQ(spawned["success"], true) << spawned;
    json background =
        page.call("os.execCommand", {{"command", "exec sleep 1000"}, {"background", true}});
    ASSERT_EQ(background["success"], true) << background;
    // The shell runs sleep as its own child: the program the page asked for is a grandchild.
    pid_t sleeper = childOf(spawned["returnValue"]["pid"]);
    pid_t outliving = background["returnValue"]["pid"];
    ASSERT_TRUE(isRunning(sleeper));
    ASSERT_TRUE(isRunning(browser.pid()));

    page.runtime.signal(SIGKILL);
    // (Its exit is not reported while the background child holds its output open.)
    ASSERT_TRUE(endsWithin(page.runtime.pid(), 10s));
    EXPECT_TRUE(endsWithin(sleeper, 1s)) << "the spawned child outlived the runtime";
    EXPECT_TRUE(endsWithin(browser.pid(), 1s)) << "the browser outlived the runtime";
    // A background command is meant to outlive it.
    EXPECT_TRUE(isRunning(outliving));
    ::kill(outliving, SIGKILL);
}

TEST(Processes, AnOrderlyExitEndsTheChildrensChildrenToo) {
    TempDir app;
    app.write("corvane.config.json", config());
    Connected page(app, {"--path=" + app.str()});
    // The grandchild's pid goes to a file: its output event may come before the call's reply.
    std::string pidFile = (app.path() / "grandchild").string();
    json spawned =
        page.call("os.spawnProcess",
                  {{"command", "trap '' TERM; sleep 1000 & echo $! > " + pidFile + ".new; mv " +
                                   pidFile + ".new " + pidFile + "; wait; wait"}});
    ASSERT_EQ(spawned["success"], true) << spawned;
    ASSERT_TRUE(testing_support::waitUntil([&] { return std::filesystem::exists(pidFile); },
                                           std::chrono::seconds(20)));
    pid_t grandchild = std::stoi(testing_support::readAll(pidFile));
    pid_t child = spawned["returnValue"]["pid"];
    ASSERT_TRUE(isRunning(grandchild));

    // The child ignores SIGTERM: the runtime waits its moment, then ends the whole group.
    page.runtime.signal(SIGTERM);
    EXPECT_EQ(page.runtime.waitExit(30s), 143);
    EXPECT_TRUE(endsWithin(child, 5s));
    EXPECT_TRUE(endsWithin(grandchild, 5s));
}

TEST(Processes, InputWaitingForAChildIsBoundedAndNothingIsDroppedSilently) {
    TempDir app;
    app.write("corvane.config.json", config());
    Connected page(app, {"--path=" + app.str()});
    auto stdIn = [&](int id, const std::string& data) {
        return page.call("os.updateSpawnedProcess",
                         {{"id", id}, {"event", "stdIn"}, {"data", data}});
    };
    std::string mebibyte(1 << 20, 'x');

    // A child that never reads: its input is refused, whole and with the reason, once a few MiB
    // wait for it, however much the page sends.
    int idle = page.call("os.spawnProcess", {{"command", "exec sleep 1000"}})["returnValue"]["id"];
    int accepted = 0;
    json refusal;
    for (int i = 0; i < 64; ++i) {
        json reply = stdIn(idle, mebibyte);
        if (reply.value("success", false)) {
            ++accepted;
        } else {
            refusal = reply;
        }
    }
    EXPECT_LE(accepted, 5);
    EXPECT_EQ(refusal["error"]["code"], "CE_OS_UNLTOUP") << refusal;
    EXPECT_NE(refusal["error"]["message"].get<std::string>().find(
                  "Unable to update process id: " + std::to_string(idle) +
                  " (its unread input would grow to"),
              std::string::npos)
        << refusal;

    // A child that reads gets every byte in order: a refused part is sent again until taken.
    std::string out = (app.path() / "out").string();
    int reader = page.call("os.spawnProcess", {{"command", "cat > " + out}})["returnValue"]["id"];
    std::string expected;
    for (int part = 0; part < 12; ++part) {
        std::string data(1 << 20, static_cast<char>('a' + part));
        json reply;
        for (int attempt = 0; attempt < 2000; ++attempt) {
            reply = stdIn(reader, data);
            if (reply.value("success", false)) {
                break;
            }
            EXPECT_EQ(reply["error"]["code"], "CE_OS_UNLTOUP");
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(reply, json({{"success", true}})) << "part " << part;
        expected += data;
    }
    // The child may end, and its exit event come, before the answer to the end of its input:
    // the answer is not waited for, so that nothing skips the event on the way to it.
    page.client.send(json{{"id", "end"},
                          {"method", "os.updateSpawnedProcess"},
                          {"accessToken", page.token},
                          {"data", {{"id", reader}, {"event", "stdInEnd"}}}}
                         .dump());
    ASSERT_TRUE(page.client.nextMatching(
        [&](const json& m) {
            return m.value("event", "") == "spawnedProcess" && m["data"]["id"] == reader &&
                   m["data"]["action"] == "exit";
        },
        30s));
    EXPECT_TRUE(testing_support::readAll(out) == expected) << "the reader's input differs";
}

TEST(Processes, TrashAndOpenForReal) {
    TempDir app;
    TempDir home;
    app.write("corvane.config.json", config());
    std::string file = home.write("notes.txt", "keep me");
    RecordingProgram opener("opener");
    std::vector<std::string> env = kHeadlessNoBrowser;
    env.push_back("XDG_DATA_HOME=" + home.str() + "/data");
    env.push_back("HOME=" + home.str());
    env.push_back("BROWSER=" + opener.path());
    Connected page(app, {"--path=" + app.str()}, env);

    EXPECT_EQ(page.call("os.trashItem", {{"path", file}}),
              json({{"message", file + " was moved to trash"}, {"success", true}}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(testing_support::readAll(home.path() / "data/Trash/files/notes.txt"), "keep me");
    EXPECT_TRUE(std::filesystem::exists(home.path() / "data/Trash/info/notes.txt.trashinfo"));
    EXPECT_EQ(page.call("os.trashItem", {{"path", file}})["error"]["code"], "CE_OS_UNLTRAS");

    std::string url = "https://example.invalid/a b?c=\"d\"&e=$(f)";
    EXPECT_EQ(page.call("os.open", {{"url", url}}), json({{"success", true}}));
    EXPECT_EQ(opener.waitForArgs(), std::vector<std::string>{url});
}

} // namespace
