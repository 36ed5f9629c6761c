#pragma once

#include "api/computer/computer.h"

namespace computer {

// The pointer and displays through GDK, keys through the X server's XTest extension. Each call
// first makes sure GTK can reach a display.
std::unique_ptr<Devices> makeGtkDevices();

} // namespace computer
