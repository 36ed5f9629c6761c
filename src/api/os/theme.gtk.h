#pragma once

#include "api/os/theme.h"

namespace os {

// The theme from the settings portal (appearance_portal.gtk.cpp), else from GTK's settings; the
// window's pages follow it through GTK's dark-theme setting, which WebKitGTK reads for
// prefers-color-scheme.
std::unique_ptr<ThemeSource> makeGtkThemeSource();

} // namespace os
