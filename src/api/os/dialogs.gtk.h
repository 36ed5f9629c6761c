#pragma once

#include "api/os/dialogs.h"

namespace os {

// GTK dialogs; each one first makes sure GTK can reach a display.
std::unique_ptr<Dialogs> makeGtkDialogs();

} // namespace os
