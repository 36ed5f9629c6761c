#pragma once

#include "support/fakes.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

// A RecordingSink that a test can wait on, for events sent from other threads (opened-file
// readers, the directory watcher). While held(), a sending thread waits inside the sink.
class EventWaiter : public RecordingSink {
public:
    void toApps(const nlohmann::json& message) override;

    // Waits until the `data` of the events named `event` satisfy `done`; false after `timeout`.
    bool waitFor(const std::string& event,
                 const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until at least `count` events named `event` were sent; their data.
    std::vector<nlohmann::json>
    waitCount(const std::string& event, size_t count,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Makes the next sender wait in the sink until release(); blocked() tells when one does.
    void hold();
    bool waitBlocked(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void release();

private:
    std::mutex waitLock_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool blocked_ = false;
};

} // namespace testing_support
