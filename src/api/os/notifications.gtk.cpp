#include "api/os/notifications.gtk.h"

#include "core/system/glib_ptr.gtk.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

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

bool readsMarkup() {
    glib::StringList capabilities(notify_get_server_caps());
    return g_list_find_custom(capabilities.get(), "body-markup",
                              reinterpret_cast<GCompareFunc>(g_strcmp0)) != nullptr;
}

class LibnotifyNotifier : public Notifier {
public:
    std::optional<std::string> show(const Notification& notification) override {
        glib::Error error;
        glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!bus) {
            return std::string("no session bus: ") + error.message();
        }
        if (!serviceReachable(bus.get())) {
            return std::string("no notification service is running");
        }
        if (!notify_is_initted() && !notify_init(notification.appName.c_str())) {
            return std::string("the notification library could not start");
        }
        // The body is shown as given, also by a service that reads markup in it.
        std::string body = notification.body;
        if (readsMarkup()) {
            glib::String escaped(
                g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
            body = escaped.get();
        }
        glib::Object<NotifyNotification> shown(notify_notification_new(
            notification.title.c_str(), body.c_str(), iconName(notification.icon)));
        if (!notify_notification_show(shown.get(), error.out())) {
            return std::string(error.message());
        }
        return std::nullopt;
    }
};

} // namespace

std::unique_ptr<Notifier> makeGtkNotifier() {
    return std::make_unique<LibnotifyNotifier>();
}

} // namespace os
