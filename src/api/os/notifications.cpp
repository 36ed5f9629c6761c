#include "api/os/notifications.h"

#include "core/config/settings.h"
#include "core/event_dispatch.h"
#include "kit/kit.h"

using json = nlohmann::json;

namespace os {
namespace {

class NoNotifier : public Notifier {
public:
    std::optional<std::string> show(const Notification&) override {
        return std::string("no notification service is available");
    }
};

std::unique_ptr<Notifier>& installedNotifier() {
    static std::unique_ptr<Notifier> current = std::make_unique<NoNotifier>();
    return current;
}

} // namespace

void setNotifier(std::unique_ptr<Notifier> next) {
    installedNotifier() = next ? std::move(next) : std::make_unique<NoNotifier>();
}

Notifier& notifier() {
    return *installedNotifier();
}

namespace controllers {

json showNotification(const kit::Call& call) {
    Notification notification;
    notification.appName = settings::getAppId();
    notification.title = call.string("title");
    notification.body = call.string("content");
    const auto& iconName = call.string("icon");
    auto icon = __iconFromName(iconName);
    if (!icon) {
        return kit::failure(errors::CE_OS_INVNOTA, iconName);
    }
    notification.icon = *icon;
    for (const json& action : call.objects("actions")) {
        notification.actions.push_back(
            {kit::get<std::string>(action, "id"), kit::get<std::string>(action, "text")});
    }
    // What the events name the notification by: the page's own id for it, when it gave one.
    json tag = call.has("id") ? json(call.string("id")) : json();
    notification.chosen = [tag](const std::string& action) {
        events::dispatch("notificationAction", {{"id", tag}, {"action", action}});
    };
    notification.clicked = [tag] { events::dispatch("notificationClick", {{"id", tag}}); };
    if (auto failed = notifier().show(notification)) {
        return kit::failure(errors::CE_OS_UNLTOSN, *failed);
    }
    return kit::success();
}

} // namespace controllers

} // namespace os
