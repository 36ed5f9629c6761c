#pragma once

#include "api/os/notifications.h"

namespace os {

// Notifications through the desktop's notification service on the session bus.
std::unique_ptr<Notifier> makeGtkNotifier();

} // namespace os
