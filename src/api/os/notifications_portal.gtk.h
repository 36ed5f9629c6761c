#pragma once

#include "api/os/notifications.h"
#include "core/system/glib_ptr.gtk.h"

#include <gio/gio.h>

namespace os {

// Notifications through the desktop's notification portal (org.freedesktop.portal.Notification),
// for sessions whose bus has no notification server of its own to offer (a sandbox's); null when
// the session has no such portal. GIO only, no toolkit: a GTK 4 module builds this file as it is.
std::unique_ptr<Notifier> makePortalNotifier(glib::Object<GDBusConnection> bus);

} // namespace os
