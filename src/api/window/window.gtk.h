#pragma once

#include "api/window/window.h"

namespace window {

// The GTK window holding a WebKitGTK web view.
std::unique_ptr<Backend> makeGtkBackend();

} // namespace window
