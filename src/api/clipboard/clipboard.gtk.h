#pragma once

#include "api/clipboard/clipboard.h"

namespace clipboard {

// The display's clipboard through GTK (the CLIPBOARD selection on X11).
std::unique_ptr<Backend> makeGtkBackend();

} // namespace clipboard
