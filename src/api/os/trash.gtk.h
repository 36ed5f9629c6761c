#pragma once

#include "api/os/shell.h"

#include <memory>

namespace os {

// The freedesktop trash through GIO.
std::unique_ptr<Trash> makeGioTrash();

} // namespace os
