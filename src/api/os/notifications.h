#pragma once

#include "api/os/dialogs.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace os {

struct Notification {
    std::string appName;
    std::string title;
    std::string body;
    Icon icon = Icon::info;
};

// The desktop's notification service. Called on the main thread.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Hands the notification to the service; why it could not, when it could not. Never waits
    // long for a service that is not there.
    virtual std::optional<std::string> show(const Notification& notification) = 0;
};

// Start-up, main thread (tests: while no call runs). Without one installed, nothing can be
// shown.
void setNotifier(std::unique_ptr<Notifier> notifier);
Notifier& notifier();

namespace controllers {
nlohmann::json showNotification(const kit::Call& call);
} // namespace controllers

} // namespace os
