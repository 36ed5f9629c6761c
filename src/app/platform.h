#pragma once

#include <string>

// The platform back ends of this build (the window, dialogs, ...): each service is a narrow
// interface of its module with a default that reports the service as unavailable.
namespace platform {

// Start-up, main thread, once the mode is known: installs the window system's back ends when
// they are needed, that is in window mode (`windowMode`) or when a display or a session bus is
// there for the desktop services. Returns "" when they are installed or not needed, otherwise
// one sentence saying what is missing (a library, the window system itself); the services then
// keep their defaults.
std::string loadBackends(bool windowMode);

} // namespace platform
