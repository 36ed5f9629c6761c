// The runtime's server as an outside program meets it: exported connection details, a native
// call, the idle exit of browser mode, a port that is taken.
#include "support/runtime_process.h"
#include "support/test_support.h"
#include "support/ws_client.h"

#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::RuntimeProcess;
using testing_support::TakenPort;
using testing_support::TempDir;
using testing_support::WsClient;

namespace {

// No display and no browser: browser mode hands its URL to a handler that does nothing.
using testing_support::kHeadlessNoBrowser;

struct AuthInfo {
    int port = 0;
    std::string connectToken;
    std::string token;
};

AuthInfo readAuthInfo(RuntimeProcess& runtime, const TempDir& app) {
    EXPECT_TRUE(runtime.waitForOutput("Auth info was exported to", 10s)) << runtime.out();
    json info = json::parse(testing_support::readAll(app.path() / ".tmp" / "auth_info.json"));
    return {info["cvPort"].get<int>(), info["cvConnectToken"].get<std::string>(),
            info["cvToken"].get<std::string>()};
}

std::unique_ptr<WsClient> connect(const AuthInfo& info) {
    auto client = std::make_unique<WsClient>();
    EXPECT_TRUE(client->connect("ws://127.0.0.1:" + std::to_string(info.port) +
                                "/?connectToken=" + info.connectToken));
    EXPECT_TRUE(client->nextEvent("clientConnect"));
    return client;
}

TEST(NativeApi, AClientWithTheExportedAuthInfoCallsDebugLog) {
    TempDir app;
    app.write("corvane.config.json",
              R"({"applicationId": "t.api", "defaultMode": "cloud", "enableServer": true,
                  "enableNativeAPI": true, "exportAuthInfo": true})");
    RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, kHeadlessNoBrowser);
    AuthInfo info = readAuthInfo(runtime, app);
    ASSERT_GT(info.port, 0);

    auto client = connect(info);
    // The access token is the whole token: its part before the dot is no token at all.
    json partial = {{"id", "partial"},
                    {"method", "debug.log"},
                    {"accessToken", info.token.substr(0, info.token.find('.'))},
                    {"data", {{"message", "never logged"}}}};
    client->send(partial.dump());
    auto refused = client->nextMatching([](const json& m) { return m.contains("id"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->json()["data"]["error"]["code"], "CE_RT_INVTOKN") << refused->payload;
    json request = {{"id", "first"},
                    {"method", "debug.log"},
                    {"accessToken", info.token},
                    {"data", {{"message", "hello from a client"}, {"type", "WARNING"}}}};
    client->send(request.dump());
    auto reply = client->nextMatching([](const json& m) { return m.contains("id"); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, R"({"data":{"message":"Wrote to the log file: corvane.log",)"
                              R"("success":true},"id":"first","method":"debug.log"})");
    EXPECT_TRUE(runtime.waitForOutput("hello from a client", 5s));
    EXPECT_NE(testing_support::readAll(app.path() / "corvanejs.log").find("hello from a client"),
              std::string::npos);

    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(10s), 143);
}

TEST(NativeApi, ATakenPortStopsTheStart) {
    TakenPort taken;
    std::string port = std::to_string(taken.port());

    TempDir app;
    app.write("corvane.config.json", R"({"defaultMode": "cloud", "enableServer": true})");
    RuntimeProcess runtime(app.str(), {"--path=" + app.str(), "--port=" + port},
                           kHeadlessNoBrowser);
    EXPECT_EQ(runtime.waitExit(10s), 1);
    EXPECT_NE(runtime.err().find("Unable to start server"), std::string::npos) << runtime.err();
    EXPECT_NE(runtime.err().find("on port: " + port), std::string::npos) << runtime.err();
}

} // namespace
