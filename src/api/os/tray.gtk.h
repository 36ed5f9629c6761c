#pragma once

#include "api/os/tray.h"

namespace os {

// The tray as a status notifier item on the session bus, with a GTK menu.
std::unique_ptr<Tray> makeGtkTray();

} // namespace os
