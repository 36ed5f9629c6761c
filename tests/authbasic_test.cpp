#include "core/config/settings.h"
#include "core/files/resources.h"
#include "kit/authbasic.h"
#include "kit/kit.h"
#include "server/router.h"
#include "support/native.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using json = nlohmann::json;

namespace {

class AuthBasic : public testing_support::RuntimeTest {};

TEST_F(AuthBasic, ConnectTokenIsTheTailOfTheAccessToken) {
    start("{}");
    std::string token = authbasic::getTokenInternal();
    std::string connect = authbasic::getConnectTokenInternal();
    ASSERT_EQ(token.size(), 97u);
    EXPECT_EQ(connect.size(), 49u);
    EXPECT_EQ(token.substr(48), connect);
}

TEST_F(AuthBasic, OneTimeSecurityHandsTheTokenOutOnce) {
    struct Case {
        const char* config;
        bool everyTime;
    } cases[] = {{"{}", false},
                 {R"({"tokenSecurity": "one-time"})", false},
                 {R"({"tokenSecurity": true})", false},
                 {R"({"tokenSecurity": "none"})", true},
                 {R"({"tokenSecurity": "anything"})", true}};
    for (const auto& c : cases) {
        start(c.config);
        EXPECT_EQ(authbasic::getToken(), authbasic::getTokenInternal()) << c.config;
        EXPECT_EQ(authbasic::getToken(), c.everyTime ? authbasic::getTokenInternal() : "")
            << c.config;
    }
}

TEST_F(AuthBasic, ConcurrentCallersCannotBothGetAOneTimeToken) {
    start("{}");
    std::atomic<int> handedOut{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (!authbasic::getToken().empty()) {
                ++handedOut;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(handedOut, 1);
}

TEST_F(AuthBasic, Verification) {
    start("{}");
    std::string token = authbasic::getTokenInternal();
    std::string changed = token;
    changed[10] = changed[10] == 'a' ? 'b' : 'a';
    EXPECT_TRUE(authbasic::verifyToken(token));
    EXPECT_FALSE(authbasic::verifyToken(changed));
    EXPECT_FALSE(authbasic::verifyToken(token.substr(0, 96)));
    EXPECT_FALSE(authbasic::verifyToken(token + "x"));
    EXPECT_FALSE(authbasic::verifyToken(""));
    EXPECT_TRUE(authbasic::verifyConnectToken(authbasic::getConnectTokenInternal()));
    EXPECT_FALSE(authbasic::verifyConnectToken(token));
    EXPECT_FALSE(authbasic::verifyConnectToken(""));
}

// A window's token names its window and its methods, admits its pages' connections, and stops
// admitting anything once revoked; the process's token is nobody's window.
TEST_F(AuthBasic, AWindowsTokenIsBoundToItsWindow) {
    start(R"({"enableNativeAPI": true})");
    auto methods = std::make_shared<const permission::MethodSet>(
        permission::readMethodSet(json::array({"storage.*"}), nullptr, "windows.settings"));
    std::string token = authbasic::issueWindowToken("settings", methods);
    ASSERT_EQ(token.size(), 97u);
    EXPECT_NE(token, authbasic::getTokenInternal());
    auto holder = authbasic::identify(token);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->windowId, "settings");
    EXPECT_EQ(holder->methods, methods);
    ASSERT_TRUE(authbasic::identify(authbasic::getTokenInternal()));
    EXPECT_EQ(authbasic::identify(authbasic::getTokenInternal())->windowId, "");
    EXPECT_FALSE(authbasic::identify(token.substr(0, 96)));
    EXPECT_FALSE(authbasic::identify(""));
    // Its connect token admits the window's pages, and says whose they are.
    EXPECT_TRUE(authbasic::verifyConnectToken(token.substr(48)));
    EXPECT_EQ(authbasic::windowOfConnectToken(token.substr(48)), "settings");
    EXPECT_EQ(authbasic::windowOfConnectToken(authbasic::getConnectTokenInternal()), "");
    // It is not the process's token: nothing that takes only that one takes it.
    EXPECT_FALSE(authbasic::verifyToken(token));

    // The router holds its calls to the window's methods.
    auto call = [&](const std::string& method, const json& data) {
        return router::executeNativeMethod({"1", method, token, data}).data;
    };
    EXPECT_EQ(call("storage.setData", {{"key", "k"}, {"data", "v"}})["success"], true);
    EXPECT_EQ(call("os.getEnv", {{"key", "HOME"}}),
              kit::failure(errors::CE_RT_NATPRME, "os.getEnv"));

    authbasic::revokeWindowToken("settings");
    EXPECT_FALSE(authbasic::identify(token));
    EXPECT_FALSE(authbasic::verifyConnectToken(token.substr(48)));
    EXPECT_EQ(call("storage.getKeys", nullptr), kit::failure(errors::CE_RT_INVTOKN));
}

TEST_F(AuthBasic, ExportIsOwnerOnlyAndIgnoresPlantedLinks) {
    start(R"({"port": 5678})");
    std::filesystem::create_directories(app.path() / ".tmp");
    std::string victim = app.write("victim.txt", "keep");
    std::filesystem::create_symlink(victim, app.path() / ".tmp/auth_info.json");
    mode_t old = ::umask(0);
    authbasic::exportAuthInfo();
    ::umask(old);

    auto file = app.path() / ".tmp/auth_info.json";
    ASSERT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(testing_support::readAll(victim), "keep");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(testing_support::readAll(file),
              "{\"cvConnectToken\":\"" + authbasic::getConnectTokenInternal() +
                  "\",\"cvPort\":5678,\"cvToken\":\"" + authbasic::getTokenInternal() + "\"}");
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app.path() / ".tmp"), {}), 1);
}

TEST_F(AuthBasic, ExportWithoutAWritableDirectoryReportsAndGoesOn) {
    start("{}");
    app.write(".tmp", "a file where the directory should be");
    testing::internal::CaptureStdout();
    authbasic::exportAuthInfo();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Failed to create " + app.str() + "/.tmp"), std::string::npos) << log;
    EXPECT_EQ(log.find("Auth info was exported"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::is_directory(app.path() / ".tmp"));
}

} // namespace
