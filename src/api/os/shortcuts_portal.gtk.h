#pragma once

#include "api/os/shortcuts.h"

namespace os {

// Global shortcuts through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts), which binds them as the user allows; null when the
// session has no such portal. GIO only, no toolkit: a GTK 4 module builds this file as it is.
std::unique_ptr<GlobalShortcuts> makePortalShortcuts();

} // namespace os
