#pragma once

#include "support/runtime_process.h"
#include "support/test_support.h"
#include "support/ws_client.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace testing_support {

// A page of a runtime executable started with `exportAuthInfo`: it reads the exported
// connection details of the application in `app` (waiting for the runtime to write them) and
// connects with them.
class RuntimePage {
public:
    RuntimePage(RuntimeProcess& runtime, const TempDir& app);
    // The same for a runtime whose data directory is `dataDir` rather than the application's.
    RuntimePage(RuntimeProcess& runtime, const std::filesystem::path& dataDir);

    bool connected() const { return connected_; }
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    const std::string& connectToken() const { return connectToken_; }
    WsClient& client() { return client_; }

    // Sends a native call; its id.
    std::string send(const std::string& method, const nlohmann::json& data = nullptr);
    // The `data` of the reply with that id (events and other replies are skipped).
    std::optional<nlohmann::json>
    reply(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // send, then reply; null when no reply came.
    nlohmann::json call(const std::string& method, const nlohmann::json& data = nullptr);

private:
    WsClient client_;
    bool connected_ = false;
    int port_ = 0;
    std::string token_;
    std::string connectToken_;
    int calls_ = 0;
};

} // namespace testing_support
