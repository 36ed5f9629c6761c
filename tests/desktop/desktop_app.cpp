#include "desktop_app.h"

#include <gtest/gtest.h>
#include <stdexcept>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace testing_support {

DesktopApp::DesktopApp(const std::vector<std::string>& env,
                       const std::vector<std::pair<std::string, std::string>>& files) {
    app_.write("corvane.config.json", std::string(R"({"applicationId": ")") + kAppId +
                                          R"(", "defaultMode": "cloud", "enableServer": true,
                   "enableNativeAPI": true, "exportAuthInfo": true})");
    for (const auto& [path, content] : files) {
        app_.write(path, content);
    }
    runtime_ = std::make_unique<RuntimeProcess>(
        app_.str(), std::vector<std::string>{"--path=" + app_.str()}, env);
    if (!runtime_->waitForOutput("Auth info was exported to", 20s)) {
        throw std::runtime_error("the runtime did not start: " + runtime_->out() + runtime_->err());
    }
    json info = json::parse(readAll(app_.path() / ".tmp" / "auth_info.json"));
    token_ = info["cvToken"];
    client_ = std::make_unique<WsClient>();
    if (!client_->connect("ws://127.0.0.1:" + std::to_string(info["cvPort"].get<int>()) +
                          "/?connectToken=" + info["cvConnectToken"].get<std::string>())) {
        throw std::runtime_error("no connection to the runtime");
    }
}

std::string DesktopApp::send(const std::string& method, const json& data) {
    std::string id = "call-" + std::to_string(++next_);
    client_->send(
        json{{"id", id}, {"method", method}, {"accessToken", token_}, {"data", data}}.dump());
    return id;
}

std::optional<json> DesktopApp::reply(const std::string& id, std::chrono::milliseconds timeout) {
    auto message = client_->nextMatching(
        [&](const json& m) { return m.contains("id") && m["id"] == id; }, timeout);
    if (!message) {
        return std::nullopt;
    }
    return message->json()["data"];
}

json DesktopApp::call(const std::string& method, const json& data) {
    auto answer = reply(send(method, data));
    EXPECT_TRUE(answer) << method << " was not answered";
    return answer.value_or(json());
}

} // namespace testing_support
