#pragma once

#include "core/errors.h"
#include "support/test_support.h"

#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

// The configurations most runtime tests start from: the native API on, with neither an allow nor
// a block list, in cloud mode, in window mode, and in the default mode.
inline constexpr const char* kCloudApi = R"({"defaultMode": "cloud", "enableNativeAPI": true})";
inline constexpr const char* kWindowApi = R"({"defaultMode": "window", "enableNativeAPI": true})";
inline constexpr const char* kOpenApi = R"({"enableNativeAPI": true})";

// A runtime started inside the test process through the runtime's own start-up sequence (no
// signal handlers, no mode presented) for an application in a temporary directory whose files
// are read from that directory. Forgotten again at the end of the test.
class RuntimeTest : public ::testing::Test {
protected:
    TempDir app;

    void SetUp() override;
    void TearDown() override;

    // Writes `config` as the configuration file (unless it is empty) and starts the runtime with
    // `args` after the executable and "--path". A runtime already started is forgotten first.
    void start(const std::string& config, const std::vector<std::string>& args = {});
    // start() for an application in another directory.
    void startIn(const std::string& appDir, const std::string& config,
                 const std::vector<std::string>& args = {});
};

// A native call as a client makes it: through the router, with the access token. The reply's
// `data` as a client that takes text reads it (bytes as Base64).
nlohmann::json callNative(const std::string& method, const nlohmann::json& data = nullptr);
// The same call, sent without waiting for its reply: the future holds the reply's `data`.
std::future<nlohmann::json> sendNative(const std::string& method,
                                       const nlohmann::json& data = nullptr);

// A method's controller as the router runs it, after the call's check against the method's row,
// but on this thread and without the checks before it (token, permissions, mode): the answer,
// or the refusal of the check.
nlohmann::json callController(const std::string& method, const nlohmann::json& data = nullptr);

// `value` with every binary value turned into its Base64 text (text bytes into a string), as
// JSON text carries it.
nlohmann::json asText(nlohmann::json value);

// The reply's `data` for a router or controller error, as the runtime writes it.
nlohmann::json errorReply(errors::StatusCode code, const std::string& detail = "");

} // namespace testing_support
