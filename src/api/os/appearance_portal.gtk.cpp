#include "api/os/appearance_portal.gtk.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace os {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
// A portal that runs answers at once; one the bus starts for the call takes a moment longer.
constexpr int kPortalTimeoutMs = 2000;

bool runsOrCanStart(GDBusConnection* bus) {
    glib::Variant owned(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kPortal), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, nullptr));
    gboolean running = FALSE;
    if (owned) {
        g_variant_get(owned.get(), "(b)", &running);
    }
    if (running) {
        return true;
    }
    glib::Variant names(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
        kPortalTimeoutMs, nullptr, nullptr));
    if (!names) {
        return false;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(names.get(), "(as)", &iter);
    glib::VariantIter owner(iter);
    const char* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name)) {
        if (std::strcmp(name, kPortal) == 0) {
            return true;
        }
    }
    return false;
}

// The number a setting holds: ReadOne gives the value, the older Read a value inside a value.
std::optional<uint32_t> numberOf(GVariant* value) {
    glib::Variant held(value ? g_variant_ref(value) : nullptr);
    while (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT)) {
        held.reset(g_variant_get_variant(held.get()));
    }
    if (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32)) {
        return g_variant_get_uint32(held.get());
    }
    if (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_INT32)) {
        return static_cast<uint32_t>(g_variant_get_int32(held.get()));
    }
    return std::nullopt;
}

} // namespace

AppearancePortal::~AppearancePortal() {
    if (subscription_) {
        g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    }
}

GDBusConnection* AppearancePortal::bus() {
    // A session without a bus of its own has no portal either: asking would make GLib start a
    // bus for the display (its X11 autolaunch) only to find none there.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool hasBus = (address && *address) ||
                  (runtime && *runtime &&
                   g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS));
    if (!bus_ && hasBus) {
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    }
    return bus_.get();
}

std::optional<uint32_t> AppearancePortal::readKey(const char* key, GError** error) {
    for (const char* method : {"ReadOne", "Read"}) {
        glib::Error failed;
        glib::Variant reply(g_dbus_connection_call_sync(
            bus(), kPortal, kPath, kSettings, method, g_variant_new("(ss)", kAppearance, key),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr,
            failed.out()));
        if (reply) {
            glib::Variant value(g_variant_get_child_value(reply.get(), 0));
            return numberOf(value.get());
        }
        // A portal older than ReadOne knows Read; any other failure is the answer.
        if (!g_error_matches(failed.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
            if (error) {
                *error = g_error_copy(failed.get());
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<Appearance> AppearancePortal::read() {
    if (!bus() || !runsOrCanStart(bus())) {
        return std::nullopt;
    }
    auto scheme = readKey("color-scheme", nullptr);
    if (!scheme) {
        return std::nullopt;
    }
    Appearance appearance;
    appearance.colorScheme = *scheme;
    appearance.contrast = readKey("contrast", nullptr);
    return appearance;
}

void AppearancePortal::watch(const Appearance& now,
                             std::function<void(const Appearance&)> changed) {
    if (!bus() || subscription_) {
        return;
    }
    changed_ = std::move(changed);
    last_ = now;
    // Signals of the portal's name, for the appearance's keys alone (arg0).
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortal, kSettings, "SettingChanged", kPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE, onChanged, this, nullptr);
}

void AppearancePortal::onChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self) {
    auto* portal = static_cast<AppearancePortal*>(self);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
    glib::Variant owned(value);
    auto number = numberOf(value);
    if (!number) {
        return;
    }
    if (std::strcmp(key, "color-scheme") == 0) {
        portal->last_.colorScheme = *number;
    } else if (std::strcmp(key, "contrast") == 0) {
        portal->last_.contrast = *number;
    } else {
        return;
    }
    if (portal->changed_) {
        portal->changed_(portal->last_);
    }
}

} // namespace os
