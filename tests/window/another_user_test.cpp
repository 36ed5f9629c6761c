// Another user of the machine races the window's page for the access token, as an attack run
// did: a user made for the test polls /proc/net/tcp for the runtime's listener and asks it for
// the token scripts and a WebSocket the moment it appears. Its connections are refused before
// anything is read from them and logged, and the application's page in the real window gets its
// token and makes native calls, after a reload and after its renderer was killed too, with either
// token security.
#include "support/other_user.h"
#include "window/desktop.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int kThiefRounds = 40;

// The thief's lines, each a JSON object.
std::vector<json> linesOf(const std::string& out) {
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line, nullptr, false));
    }
    return lines;
}

TEST(AnotherUser, NeverGetsTheTokenOfTheWindowWhosePageDoes) {
    if (!testing_support::OtherUser::isRoot()) {
        GTEST_SKIP() << "racing another user for the token needs a second user, and making one "
                        "needs root";
    }
    desktop::WindowManager manager;
    testing_support::OtherUser thiefUser;
    // The thief's script where the other user can read it.
    testing_support::TempDir scripts;
    std::filesystem::permissions(scripts.path(), std::filesystem::perms(0755));
    std::string thief = scripts.write("token_thief.mjs",
                                      testing_support::readAll(std::string(CORVANE_SOURCE_DIR) +
                                                               "/tests/fixtures/token_thief.mjs"));
    std::filesystem::permissions(thief, std::filesystem::perms(0644));
    std::string library =
        testing_support::readAll(std::string(CORVANE_SOURCE_DIR) + "/client/corvane.js");
    // Each load logs its call with the length of its token; the first reloads itself.
    const char* page = R"(<!DOCTYPE html><script src="/js/corvane.js"></script><script>
        const load = Number(sessionStorage.getItem('loads') || 0) + 1;
        sessionStorage.setItem('loads', String(load));
        Corvane.ready.then(() => Corvane.debug.log({message: 'page call ' + load + ' with a token of ' + CV_TOKEN.length}))
            .then(() => { if (load === 1) location.reload(); }, (error) => fetch('/failed-' + error.code + '.txt'));
        </script>)";

    for (const char* security : {"one-time", "none"}) {
        SCOPED_TRACE(security);
        int port = 0;
        {
            testing_support::TakenPort taken;
            port = taken.port();
        }
        testing_support::ChildProcess attack(
            thiefUser.commandAs({"node", thief, std::to_string(::geteuid()), std::to_string(port),
                                 std::to_string(kThiefRounds)}));
        ASSERT_TRUE(attack.waitForOutput("{\"watching\":", 20s)) << attack.err();
        desktop::WindowApp app({{"applicationId", "t.anotheruser"},
                                {"enableServer", true},
                                {"enableNativeAPI", true},
                                {"url", "/"},
                                {"port", port},
                                {"tokenSecurity", security},
                                {"modes", {{"window", {{"title", "Another user"}}}}}},
                               {{"js/corvane.js", library}, {"index.html", page}});
        auto& runtime = app.process();
        EXPECT_TRUE(runtime.waitForOutput("page call 1 with a token of 97", 60s)) << runtime.out();
        EXPECT_TRUE(runtime.waitForOutput("page call 2 with a token of 97", 30s)) << runtime.out();
        // The renderer's reload of the page has its token as well.
        for (pid_t pid : desktop::webProcesses(runtime.pid())) {
            ::kill(pid, SIGKILL);
        }
        EXPECT_TRUE(runtime.waitForOutput("page call 3 with a token of 97", 60s)) << runtime.out();

        ASSERT_TRUE(attack.waitExit(60s)) << attack.out() << attack.err();
        auto lines = linesOf(attack.out());
        ASSERT_GE(lines.size(), 2u) << attack.out() << attack.err();
        EXPECT_EQ(lines[1], json({{"found", port}}));
        size_t attempts = 0;
        for (size_t i = 2; i < lines.size(); ++i) {
            ++attempts;
            EXPECT_EQ(lines[i].value("outcome", ""), "reset") << lines[i];
            EXPECT_FALSE(lines[i].contains("token")) << lines[i];
        }
        EXPECT_EQ(attempts, 3u * kThiefRounds) << attack.out();
        EXPECT_NE(runtime.out().find("refused before anything was read from it: it belongs to the "
                                     "user " +
                                     thiefUser.name() + " (uid " + std::to_string(thiefUser.uid()) +
                                     ")"),
                  std::string::npos)
            << runtime.out();
    }
}

} // namespace
