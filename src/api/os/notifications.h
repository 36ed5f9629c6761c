#pragma once

#include "api/os/dialogs.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace os {

// A button of a notification.
struct NotificationAction {
    std::string id;
    std::string text;
};

struct Notification {
    std::string appName;
    std::string title;
    std::string body;
    Icon icon = Icon::info;
    std::vector<NotificationAction> actions;
    // Called on the main thread when the user chooses a button (with its id), or clicks the
    // notification itself; for as long as the service shows it.
    std::function<void(const std::string& action)> chosen;
    std::function<void()> clicked;
};

// The desktop's notification service. Called on the main thread.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Hands the notification to the service; why it could not, when it could not (a service that
    // shows no buttons cannot take one with actions). Never waits long for a service that is not
    // there.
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
