#pragma once

#include "kit/method_table.h"

namespace os {

// The native methods of the os module that reach the desktop: dialogs, message boxes,
// notifications and the tray.
const kit::MethodTable& desktopMethods();

} // namespace os
