#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace testing_support {

// A status notifier watcher on a session bus, as a panel runs one: status notifier items
// register with it. It serves the bus on a thread of its own.
class StatusWatcher {
public:
    explicit StatusWatcher(const std::string& busAddress);
    ~StatusWatcher();
    StatusWatcher(const StatusWatcher&) = delete;
    StatusWatcher& operator=(const StatusWatcher&) = delete;

    struct Item {
        std::string busName;
        std::string objectPath;
    };
    // The first item that registered, once one has.
    std::optional<Item> waitForItem(std::chrono::milliseconds timeout);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace testing_support
