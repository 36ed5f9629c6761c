#pragma once

#include "api/os/tray.h"

namespace os {

// The tray as a status notifier item with its menu (com.canonical.dbusmenu) on the session bus.
// GIO and GdkPixbuf only, no toolkit: a GTK 4 module builds tray.gtk.cpp as it is.
std::unique_ptr<Tray> makeGtkTray();

} // namespace os
