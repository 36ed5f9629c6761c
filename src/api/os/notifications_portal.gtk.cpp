#include "api/os/notifications_portal.gtk.h"

#include <cstdlib>
#include <list>
#include <map>
#include <string_view>

namespace os {
namespace {

constexpr const char* kNotificationPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kNotificationPath = "/org/freedesktop/portal/desktop";
constexpr const char* kNotificationInterface = "org.freedesktop.portal.Notification";
constexpr int kPortalAskMs = 2000;
// Notifications that can still be answered; the oldest go when there are more.
constexpr size_t kPortalAnswerable = 64;

const char* themedIcon(Icon icon) {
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

class PortalNotifier : public Notifier {
public:
    explicit PortalNotifier(glib::Object<GDBusConnection> bus) : bus_(std::move(bus)) {
        invoked_ = g_dbus_connection_signal_subscribe(
            bus_.get(), kNotificationPortal, kNotificationInterface, "ActionInvoked",
            kNotificationPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onInvoked, this, nullptr);
    }

    ~PortalNotifier() override { g_dbus_connection_signal_unsubscribe(bus_.get(), invoked_); }

    std::optional<std::string> show(const Notification& notification) override {
        std::string id = "corvane-" + std::to_string(++count_);
        GVariantBuilder content;
        g_variant_builder_init(&content, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&content, "{sv}", "title",
                              g_variant_new_string(notification.title.c_str()));
        // The portal's body is plain text: shown as given.
        g_variant_builder_add(&content, "{sv}", "body",
                              g_variant_new_string(notification.body.c_str()));
        glib::Object<GIcon> icon(g_themed_icon_new(themedIcon(notification.icon)));
        g_variant_builder_add(&content, "{sv}", "icon", g_icon_serialize(icon.get()));
        g_variant_builder_add(&content, "{sv}", "default-action", g_variant_new_string("default"));
        if (!notification.actions.empty()) {
            GVariantBuilder buttons;
            g_variant_builder_init(&buttons, G_VARIANT_TYPE("aa{sv}"));
            for (size_t index = 0; index < notification.actions.size(); ++index) {
                GVariantBuilder button;
                g_variant_builder_init(&button, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(
                    &button, "{sv}", "label",
                    g_variant_new_string(notification.actions[index].text.c_str()));
                std::string action = "button-" + std::to_string(index);
                g_variant_builder_add(&button, "{sv}", "action",
                                      g_variant_new_string(action.c_str()));
                g_variant_builder_add(&buttons, "@a{sv}", g_variant_builder_end(&button));
            }
            g_variant_builder_add(&content, "{sv}", "buttons", g_variant_builder_end(&buttons));
        }
        glib::Error error;
        glib::Variant done(g_dbus_connection_call_sync(
            bus_.get(), kNotificationPortal, kNotificationPath, kNotificationInterface,
            "AddNotification", g_variant_new("(sa{sv})", id.c_str(), &content), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kPortalAskMs, nullptr, error.out()));
        if (!done) {
            return std::string("the notification portal refused it: ") + error.message();
        }
        Shown shown;
        for (const auto& action : notification.actions) {
            shown.actions.push_back(action.id);
        }
        shown.chosen = notification.chosen;
        shown.clicked = notification.clicked;
        shown_[id] = std::move(shown);
        order_.push_back(id);
        if (order_.size() > kPortalAnswerable) {
            shown_.erase(order_.front());
            order_.pop_front();
        }
        return std::nullopt;
    }

private:
    struct Shown {
        std::vector<std::string> actions;
        std::function<void(const std::string&)> chosen;
        std::function<void()> clicked;
    };

    static void onInvoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<PortalNotifier*>(data);
        const gchar* id = nullptr;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(&s&sav)", &id, &action, nullptr);
        auto shown = self->shown_.find(id);
        if (shown == self->shown_.end()) {
            return;
        }
        std::string name = action;
        constexpr std::string_view kButton = "button-";
        if (name == "default") {
            if (shown->second.clicked) {
                shown->second.clicked();
            }
        } else if (name.compare(0, kButton.size(), kButton) == 0) {
            size_t index = std::strtoul(name.c_str() + kButton.size(), nullptr, 10);
            if (index < shown->second.actions.size() && shown->second.chosen) {
                shown->second.chosen(shown->second.actions[index]);
            }
        }
    }

    glib::Object<GDBusConnection> bus_;
    guint invoked_ = 0;
    unsigned count_ = 0;
    std::map<std::string, Shown> shown_;
    std::list<std::string> order_;
};

} // namespace

std::unique_ptr<Notifier> makePortalNotifier(glib::Object<GDBusConnection> bus) {
    // The portal has the interface only where a back end of the desktop's implements it.
    glib::Variant version(g_dbus_connection_call_sync(
        bus.get(), kNotificationPortal, kNotificationPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kNotificationInterface, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kPortalAskMs, nullptr, nullptr));
    if (!version) {
        return nullptr;
    }
    return std::make_unique<PortalNotifier>(std::move(bus));
}

} // namespace os
