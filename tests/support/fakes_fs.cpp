#include "support/fakes_fs.h"

using json = nlohmann::json;

namespace testing_support {

void EventWaiter::toApps(const json& message) {
    {
        std::unique_lock<std::mutex> guard(waitLock_);
        if (holding_) {
            blocked_ = true;
            changed_.notify_all();
            changed_.wait(guard, [this] { return !holding_; });
            blocked_ = false;
        }
    }
    RecordingSink::toApps(message);
    std::lock_guard<std::mutex> guard(waitLock_);
    changed_.notify_all();
}

bool EventWaiter::waitFor(const std::string& event,
                          const std::function<bool(const std::vector<json>&)>& done,
                          std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(waitLock_);
    return changed_.wait_for(guard, timeout, [&] { return done(toAppsNamed(event)); });
}

std::vector<json> EventWaiter::waitCount(const std::string& event, size_t count,
                                         std::chrono::milliseconds timeout) {
    waitFor(
        event, [&](const std::vector<json>& sent) { return sent.size() >= count; }, timeout);
    return toAppsNamed(event);
}

void EventWaiter::hold() {
    std::lock_guard<std::mutex> guard(waitLock_);
    holding_ = true;
}

bool EventWaiter::waitBlocked(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(waitLock_);
    return changed_.wait_for(guard, timeout, [this] { return blocked_; });
}

void EventWaiter::release() {
    std::lock_guard<std::mutex> guard(waitLock_);
    holding_ = false;
    changed_.notify_all();
}

} // namespace testing_support
