#include "support/server_fixture.h"

#include "app/runtime.h"
#include "core/config/settings.h"
#include "kit/authbasic.h"

using json = nlohmann::json;

namespace testing_support {

void ServerTest::start(const std::string& config, const std::vector<std::string>& args) {
    json options = json::parse(config);
    if (!options.contains("enableServer")) {
        options["enableServer"] = true;
    }
    RuntimeTest::start(options.dump(), args);
    navigationUrl = runtime::getNavigationUrl();
    port = settings::getOptionForCurrentMode("port").get<int>();
}

std::string ServerTest::appUri(const std::string& extra) const {
    return "ws://127.0.0.1:" + std::to_string(port) +
           "/?connectToken=" + authbasic::getConnectTokenInternal() + extra;
}

std::string ServerTest::extensionUri(const std::string& id) const {
    return appUri("&extensionId=" + id);
}

namespace {

// The handshake completes on the client before the server has registered the connection; the
// client's own connect event proves the registration.
std::unique_ptr<WsClient> connectRegistered(const std::string& uri) {
    auto client = std::make_unique<WsClient>();
    EXPECT_TRUE(client->connect(uri));
    EXPECT_TRUE(
        client->waitQueued([](const json& m) { return m.value("event", "") == "clientConnect"; }));
    return client;
}

} // namespace

std::unique_ptr<WsClient> ServerTest::connectApp() {
    return connectRegistered(appUri());
}

std::unique_ptr<WsClient> ServerTest::connectExtension(const std::string& id) {
    return connectRegistered(extensionUri(id));
}

std::string ServerTest::token() {
    return authbasic::getTokenInternal();
}

std::string ServerTest::request(const std::string& id, const std::string& method, const json& data,
                                const std::string& accessToken) {
    json message = {{"id", id}, {"method", method}, {"accessToken", accessToken}};
    if (!data.is_null()) {
        message["data"] = data;
    }
    return message.dump();
}

std::optional<json> ServerTest::replyTo(WsClient& client, const std::string& id,
                                        std::chrono::milliseconds timeout) {
    auto message = client.nextMatching(
        [&](const json& m) { return m.contains("id") && m["id"] == id; }, timeout);
    if (!message) {
        return std::nullopt;
    }
    return message->json();
}

json ServerTest::call(WsClient& client, const std::string& method, const json& data) {
    static int counter = 0;
    std::string id = "call-" + std::to_string(++counter);
    client.send(request(id, method, data));
    // Generous: a sanitizer build on a busy machine takes its time with large messages.
    auto reply = replyTo(client, id, std::chrono::seconds(30));
    EXPECT_TRUE(reply) << "no reply to " << method;
    return reply ? (*reply)["data"] : json();
}

} // namespace testing_support
