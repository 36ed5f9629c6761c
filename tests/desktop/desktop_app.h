#pragma once

#include "support/runtime_process.h"
#include "support/test_support.h"
#include "support/ws_client.h"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The real runtime in cloud mode on a test's desktop (`env` from DesktopSession::env()), with a
// page's WebSocket client connected to it.
class DesktopApp {
public:
    // `files` are written into the application folder first (path, content).
    explicit DesktopApp(const std::vector<std::string>& env,
                        const std::vector<std::pair<std::string, std::string>>& files = {});

    // A call and its reply's data.
    nlohmann::json call(const std::string& method, const nlohmann::json& data = nullptr);
    // A call whose reply is read later with reply(); its id.
    std::string send(const std::string& method, const nlohmann::json& data = nullptr);
    std::optional<nlohmann::json>
    reply(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    WsClient& client() { return *client_; }
    RuntimeProcess& runtime() { return *runtime_; }
    // The application folder.
    const TempDir& dir() const { return app_; }

    static constexpr const char* kAppId = "js.corvane.desktop";

private:
    TempDir app_;
    std::unique_ptr<RuntimeProcess> runtime_;
    std::unique_ptr<WsClient> client_;
    std::string token_;
    int next_ = 0;
};

} // namespace testing_support
