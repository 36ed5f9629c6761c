/*
 * Acts as a page of a runtime that runs in another process, over a WebSocket. The constructor
 * waits for the runtime's notice, reads port and tokens from the exported file and connects. After
 * that send() gives each request a new id ("page-1", "page-2"), reply() waits for the message with
 * that id, and call() joins the two.
 */
#include "support/runtime_page.h"

#include <filesystem>
#include <gtest/gtest.h>

using json = nlohmann::json;

namespace testing_support {

RuntimePage::RuntimePage(RuntimeProcess& runtime, const TempDir& app)
    : RuntimePage(runtime, app.path()) {}

RuntimePage::RuntimePage(RuntimeProcess& runtime, const std::filesystem::path& dataDir) {
    auto file = dataDir / ".tmp" / "auth_info.json";
    // The file is read only after the notice, as it may not exist before. Without the notice the
    // test is marked as failed and the page stays unconnected, with port 0.
    if (!runtime.waitForOutput("Auth info was exported to", std::chrono::seconds(10))) {
        ADD_FAILURE() << "no connection details exported\n" << runtime.out() << runtime.err();
        return;
    }
    json info = json::parse(readAll(file));
    port_ = info["cvPort"];
    token_ = info["cvToken"];
    connectToken_ = info["cvConnectToken"];
    connected_ = client_.connect("ws://127.0.0.1:" + std::to_string(port_) +
                                 "/?connectToken=" + connectToken_);
    EXPECT_TRUE(connected_);
}

std::string RuntimePage::send(const std::string& method, const json& data) {
    std::string id = "page-" + std::to_string(++calls_);
    json message = {{"id", id}, {"method", method}, {"accessToken", token_}};
    // Null means "no data": the key is left out rather than sent as null.
    if (!data.is_null()) {
        message["data"] = data;
    }
    client_.send(message.dump());
    return id;
}

std::optional<json> RuntimePage::reply(const std::string& id, std::chrono::milliseconds timeout) {
    auto message =
        client_.nextMatching([&](const json& m) { return m.value("id", "") == id; }, timeout);
    if (!message) {
        return std::nullopt;
    }
    return message->json()["data"];
}

json RuntimePage::call(const std::string& method, const json& data) {
    auto answer = reply(send(method, data));
    EXPECT_TRUE(answer) << "no reply to " << method;
    return answer.value_or(json());
}

} // namespace testing_support
