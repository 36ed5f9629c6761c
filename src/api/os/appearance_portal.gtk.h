#pragma once

#include "core/system/glib_ptr.gtk.h"

#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <optional>

namespace os {

// What the desktop's settings portal (org.freedesktop.portal.Settings) says of the appearance
// (org.freedesktop.appearance). GIO only, no toolkit: a GTK 4 module builds this file as it is.
struct Appearance {
    // 0 no preference, 1 prefer dark, 2 prefer light.
    uint32_t colorScheme = 0;
    // 0 normal, 1 high; nothing when the portal does not tell.
    std::optional<uint32_t> contrast;
};

class AppearancePortal {
public:
    AppearancePortal() = default;
    ~AppearancePortal();
    AppearancePortal(const AppearancePortal&) = delete;
    AppearancePortal& operator=(const AppearancePortal&) = delete;

    // The appearance now; nothing when no portal runs (or can be started on the session bus),
    // or it does not know the color scheme.
    std::optional<Appearance> read();
    // From now on `changed` is called, in the caller's main context, with the whole appearance
    // (`now` as read, with what changed) whenever one of its keys changes.
    void watch(const Appearance& now, std::function<void(const Appearance&)> changed);

private:
    static void onChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer self);
    std::optional<uint32_t> readKey(const char* key, GError** error);
    GDBusConnection* bus();

    glib::Object<GDBusConnection> bus_;
    guint subscription_ = 0;
    Appearance last_;
    std::function<void(const Appearance&)> changed_;
};

} // namespace os
