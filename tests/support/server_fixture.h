#pragma once

#include "support/native.h"
#include "support/test_support.h"
#include "support/ws_client.h"

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

// A real application server in this process, started by the runtime's own start-up sequence
// for an application in a temporary directory.
class ServerTest : public RuntimeTest {
protected:
    int port = 0;
    std::string navigationUrl;

    // Stops a running runtime and starts a new one with `config` (a JSON object) as the
    // configuration file; `enableServer` is added when the object does not say. `args` follow
    // the runtime's own (`--res-mode=bundle` reads a resources.cor instead of the folder).
    void start(const std::string& config, const std::vector<std::string>& args = {});

    // "ws://127.0.0.1:<port>/?connectToken=<token>" plus `extra` query text.
    std::string appUri(const std::string& extra = "") const;
    std::string extensionUri(const std::string& id) const;
    // Connect and wait until the server has registered the client.
    std::unique_ptr<WsClient> connectApp();
    std::unique_ptr<WsClient> connectExtension(const std::string& id);

    // A request of the native call protocol, as text.
    static std::string request(const std::string& id, const std::string& method,
                               const nlohmann::json& data = nullptr,
                               const std::string& accessToken = token());
    static std::string token();
    // Sends a request and waits for the reply with that id (events are skipped).
    static nlohmann::json call(WsClient& client, const std::string& method,
                               const nlohmann::json& data = nullptr);
    static std::optional<nlohmann::json>
    replyTo(WsClient& client, const std::string& id,
            std::chrono::milliseconds timeout = std::chrono::seconds(10));
};

} // namespace testing_support
