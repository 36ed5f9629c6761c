#include "api/os/notifications.gtk.h"

#include "api/os/notifications_portal.gtk.h"
#include "core/system/glib_ptr.gtk.h"

#include <algorithm>
#include <cstdlib>
#include <gio/gio.h>
#include <libnotify/notify.h>
#include <list>
#include <memory>
#include <string_view>

namespace os {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
// How long the bus may take to say whether a service is there.
constexpr int kBusTimeoutMs = 2000;

// Whether the service runs or the bus can start it, asked with a short time-out: the library's
// own call would wait much longer for a service that is not there.
bool serviceReachable(GDBusConnection* bus) {
    auto ask = [bus](const char* method, GVariant* parameters, const GVariantType* type) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", method, parameters, type,
                                           G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    };
    gboolean reachable = FALSE;
    if (glib::Variant owned{
            ask("NameHasOwner", g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"))}) {
        g_variant_get(owned.get(), "(b)", &reachable);
    }
    if (reachable) {
        return true;
    }
    if (glib::Variant names{ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))}) {
        GVariantIter* iter = nullptr;
        g_variant_get(names.get(), "(as)", &iter);
        glib::VariantIter owner(iter);
        const char* name = nullptr;
        while (!reachable && g_variant_iter_next(iter, "&s", &name)) {
            reachable = g_strcmp0(name, kService) == 0;
        }
    }
    return reachable;
}

const char* iconName(Icon icon) {
    switch (icon) {
    case Icon::warning:
        return "dialog-warning";
    case Icon::error:
        return "dialog-error";
    case Icon::question:
        return "dialog-question";
    case Icon::info:
        break;
    }
    return "dialog-information";
}

bool serverHas(const char* capability) {
    glib::StringList capabilities(notify_get_server_caps());
    return g_list_find_custom(capabilities.get(), capability,
                              reinterpret_cast<GCompareFunc>(g_strcmp0)) != nullptr;
}

// The action a click on the notification itself invokes: servers show no button for it.
constexpr const char* kClick = "default";
// Notifications that can still be answered: the oldest go when there are more (a server that
// keeps them for good would otherwise keep them here too).
constexpr size_t kAnswerable = 64;

class LibnotifyNotifier : public Notifier {
public:
    ~LibnotifyNotifier() override {
        while (!shown_.empty()) {
            forget(shown_.front().get());
        }
    }

    std::optional<std::string> show(const Notification& notification) override {
        glib::Error error;
        glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!bus) {
            return std::string("no session bus: ") + error.message();
        }
        if (!serviceReachable(bus.get())) {
            // A session whose bus offers only the desktop's portals (a sandbox's) still shows
            // notifications through the notification portal.
            if (!portalTried_) {
                portalTried_ = true;
                portal_ = makePortalNotifier(std::move(bus));
            }
            if (portal_) {
                return portal_->show(notification);
            }
            return std::string("no notification service is running");
        }
        if (!notify_is_initted() && !notify_init(notification.appName.c_str())) {
            return std::string("the notification library could not start");
        }
        bool answers = serverHas("actions");
        if (!notification.actions.empty() && !answers) {
            return std::string("the notification service shows no buttons (it has no \"actions\" "
                               "capability)");
        }
        // The body is shown as given, also by a service that reads markup in it.
        std::string body = notification.body;
        if (serverHas("body-markup")) {
            glib::String escaped(
                g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
            body = escaped.get();
        }
        auto shown = std::make_unique<Shown>();
        shown->owner = this;
        shown->notification.reset(notify_notification_new(notification.title.c_str(), body.c_str(),
                                                          iconName(notification.icon)));
        NotifyNotification* handle = shown->notification.get();
        if (answers) {
            shown->chosen = notification.chosen;
            shown->clicked = notification.clicked;
            // The label is never shown for this action, but the library wants one.
            notify_notification_add_action(handle, kClick, "Open", onAction, shown.get(), nullptr);
            // The service's names for the buttons are their places: a page's id may be any text,
            // "default" included.
            for (size_t index = 0; index < notification.actions.size(); ++index) {
                const NotificationAction& action = notification.actions[index];
                shown->actions.push_back(action.id);
                std::string name = "button-" + std::to_string(index);
                notify_notification_add_action(handle, name.c_str(), action.text.c_str(), onAction,
                                               shown.get(), nullptr);
            }
            shown->closedHandler =
                g_signal_connect(handle, "closed", G_CALLBACK(onClosed), shown.get());
        }
        if (!notify_notification_show(handle, error.out())) {
            return std::string(error.message());
        }
        if (answers) {
            shown_.push_back(std::move(shown));
            if (shown_.size() > kAnswerable) {
                forget(shown_.front().get());
            }
        }
        return std::nullopt;
    }

private:
    // A notification on the screen that can still be answered; the library reports the answer
    // through its object, which must live until then.
    struct Shown {
        LibnotifyNotifier* owner = nullptr;
        glib::Object<NotifyNotification> notification;
        std::vector<std::string> actions;
        std::function<void(const std::string&)> chosen;
        std::function<void()> clicked;
        gulong closedHandler = 0;
    };

    static void onAction(NotifyNotification*, char* action, gpointer data) {
        auto* shown = static_cast<Shown*>(data);
        std::string name = action ? action : "";
        if (name == kClick) {
            if (shown->clicked) {
                shown->clicked();
            }
            return;
        }
        constexpr std::string_view kButton = "button-";
        if (name.compare(0, kButton.size(), kButton) != 0) {
            return;
        }
        size_t index = std::strtoul(name.c_str() + kButton.size(), nullptr, 10);
        if (index < shown->actions.size() && shown->chosen) {
            shown->chosen(shown->actions[index]);
        }
    }

    // A notification to let go of, once the library is done with the signal that closed it:
    // by then the notifier, or the notification, may have gone already.
    struct Closed {
        std::weak_ptr<LibnotifyNotifier*> owner;
        Shown* shown;
    };

    static void onClosed(NotifyNotification*, gpointer data) {
        auto* shown = static_cast<Shown*>(data);
        g_idle_add(
            [](gpointer data) {
                std::unique_ptr<Closed> closed(static_cast<Closed*>(data));
                if (auto owner = closed->owner.lock()) {
                    (*owner)->forget(closed->shown);
                }
                return G_SOURCE_REMOVE;
            },
            new Closed{shown->owner->self_, shown});
    }

    void forget(Shown* shown) {
        auto found = std::find_if(shown_.begin(), shown_.end(),
                                  [&](const auto& one) { return one.get() == shown; });
        if (found == shown_.end()) {
            return;
        }
        g_signal_handler_disconnect((*found)->notification.get(), (*found)->closedHandler);
        shown_.erase(found);
    }

    std::list<std::unique_ptr<Shown>> shown_;
    bool portalTried_ = false;
    std::unique_ptr<Notifier> portal_;
    std::shared_ptr<LibnotifyNotifier*> self_ = std::make_shared<LibnotifyNotifier*>(this);
};

} // namespace

std::unique_ptr<Notifier> makeGtkNotifier() {
    return std::make_unique<LibnotifyNotifier>();
}

} // namespace os
