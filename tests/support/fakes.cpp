#include "support/fakes.h"

#include "core/system/mainthread.h"
#include "support/native.h"

using json = nlohmann::json;

namespace testing_support {

std::vector<Recorded> Recorder::calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

std::vector<std::string> Recorder::names() const {
    std::vector<std::string> names;
    for (const auto& call : calls()) {
        names.push_back(call.call);
    }
    return names;
}

void Recorder::record(const std::string& call, json args) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back({call, std::move(args), mainthread::isMainThread()});
}

RecordingSink::RecordingSink() : previous_(events::setSink(this)) {}

RecordingSink::~RecordingSink() {
    events::setSink(previous_);
}

void RecordingSink::toApps(const json& message) {
    std::lock_guard<std::mutex> guard(lock_);
    sent_.push_back({{"to", "apps"}, {"message", asText(message)}});
}

void RecordingSink::toExtensions(const json& message) {
    std::lock_guard<std::mutex> guard(lock_);
    sent_.push_back({{"to", "extensions"}, {"message", asText(message)}});
}

bool RecordingSink::toExtension(const std::string& extensionId, const json& message) {
    std::lock_guard<std::mutex> guard(lock_);
    sent_.push_back({{"to", "extension:" + extensionId}, {"message", asText(message)}});
    for (const auto& id : connectedExtensions) {
        if (id == extensionId) {
            return true;
        }
    }
    return false;
}

std::vector<json> RecordingSink::sent() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
}

std::vector<json> RecordingSink::toAppsNamed(const std::string& event) const {
    std::vector<json> data;
    for (const auto& entry : sent()) {
        if (entry["to"] == "apps" && entry["message"]["event"] == event) {
            data.push_back(entry["message"]["data"]);
        }
    }
    return data;
}

} // namespace testing_support
