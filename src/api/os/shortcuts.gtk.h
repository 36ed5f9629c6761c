#pragma once

#include "api/os/shortcuts.h"

namespace os {

// Global shortcuts through the desktop's GlobalShortcuts portal where the session has one
// (shortcuts_portal.gtk.cpp), else as key grabs on the X11 root window.
std::unique_ptr<GlobalShortcuts> makeGtkGlobalShortcuts();

} // namespace os
