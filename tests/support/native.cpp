#include "support/native.h"

#include "app/runtime.h"
#include "core/errors.h"
#include "core/system/mainthread.h"
#include "core/text/base64.h"
#include "core/text/json_text.h"
#include "kit/authbasic.h"
#include "server/router.h"

#include <filesystem>
#include <fstream>
#include <memory>

namespace testing_support {

void RuntimeTest::SetUp() {
    mainthread::init();
}

void RuntimeTest::TearDown() {
    runtime::__reset();
}

void RuntimeTest::start(const std::string& config, const std::vector<std::string>& args) {
    startIn(app.str(), config, args);
}

void RuntimeTest::startIn(const std::string& appDir, const std::string& config,
                          const std::vector<std::string>& args) {
    runtime::__reset();
    if (!config.empty()) {
        std::filesystem::create_directories(appDir);
        std::ofstream(appDir + "/corvane.config.json", std::ios::binary) << config;
    }
    nlohmann::json argv =
        nlohmann::json::array({appDir + "/corvane", "--path=" + appDir, "--res-mode=directory"});
    for (const auto& arg : args) {
        argv.push_back(arg);
    }
    runtime::StartOptions options;
    options.handleSignals = false;
    runtime::start(argv, options);
}

nlohmann::json callNative(const std::string& method, const nlohmann::json& data) {
    router::NativeMessage request{"test", method, authbasic::getTokenInternal(), data};
    return asText(router::executeNativeMethod(request).data);
}

nlohmann::json callController(const std::string& method, const nlohmann::json& data) {
    const kit::Method& row = router::getMethodMap().at(method);
    kit::Call call(row, data);
    if (auto refused = kit::check(call)) {
        return *refused;
    }
    return row.controller(call);
}

nlohmann::json asText(nlohmann::json value) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        if (bytes.has_subtype() && bytes.subtype() == helpers::kTextBytes) {
            return std::string(bytes.begin(), bytes.end());
        }
        return base64::to_base64(std::string(bytes.begin(), bytes.end()));
    }
    if (value.is_structured()) {
        for (auto& member : value) {
            member = asText(std::move(member));
        }
    }
    return value;
}

std::future<nlohmann::json> sendNative(const std::string& method, const nlohmann::json& data) {
    auto reply = std::make_shared<std::promise<nlohmann::json>>();
    auto answer = reply->get_future();
    router::NativeMessage request{"test", method, authbasic::getTokenInternal(), data};
    router::executeNativeMethod(request, [reply](router::NativeMessage message) {
        reply->set_value(std::move(message.data));
    });
    return answer;
}

nlohmann::json errorReply(errors::StatusCode code, const std::string& detail) {
    return {{"error", errors::makeErrorPayload(code, detail)}};
}

} // namespace testing_support
