#include "api/os/notifications.gtk.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

namespace os {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
// How long the bus may take to say whether a service is there.
constexpr int kBusTimeoutMs = 2000;

// GError's message, freeing it.
std::string takeMessage(GError* error) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

// Whether the service runs or the bus can start it, asked with a short time-out: the library's
// own call would wait much longer for a service that is not there.
bool serviceReachable(GDBusConnection* bus) {
    auto ask = [bus](const char* method, GVariant* parameters, const GVariantType* type) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", method, parameters, type,
                                           G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    };
    bool reachable = false;
    if (GVariant* owned =
            ask("NameHasOwner", g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"))) {
        g_variant_get(owned, "(b)", &reachable);
        g_variant_unref(owned);
    }
    if (reachable) {
        return true;
    }
    if (GVariant* names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* iter = nullptr;
        const char* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        while (!reachable && g_variant_iter_next(iter, "&s", &name)) {
            reachable = g_strcmp0(name, kService) == 0;
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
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

bool readsMarkup() {
    GList* capabilities = notify_get_server_caps();
    bool markup = g_list_find_custom(capabilities, "body-markup",
                                     reinterpret_cast<GCompareFunc>(g_strcmp0)) != nullptr;
    g_list_free_full(capabilities, g_free);
    return markup;
}

class LibnotifyNotifier : public Notifier {
public:
    std::optional<std::string> show(const Notification& notification) override {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            return "no session bus: " + takeMessage(error);
        }
        bool reachable = serviceReachable(bus);
        g_object_unref(bus);
        if (!reachable) {
            return std::string("no notification service is running");
        }
        if (!notify_is_initted() && !notify_init(notification.appName.c_str())) {
            return std::string("the notification library could not start");
        }
        // The body is shown as given, also by a service that reads markup in it.
        std::string body = notification.body;
        if (readsMarkup()) {
            gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
            body = escaped;
            g_free(escaped);
        }
        NotifyNotification* shown = notify_notification_new(
            notification.title.c_str(), body.c_str(), iconName(notification.icon));
        bool delivered = notify_notification_show(shown, &error);
        g_object_unref(shown);
        if (!delivered) {
            return takeMessage(error);
        }
        return std::nullopt;
    }
};

} // namespace

std::unique_ptr<Notifier> makeGtkNotifier() {
    return std::make_unique<LibnotifyNotifier>();
}

} // namespace os
