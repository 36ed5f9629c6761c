#pragma once

#include <string>

// The platform back ends of this build (the window, dialogs, ...): each service is a narrow
// interface of its module with a default that reports the service as unavailable.
namespace platform {

struct Backends {
    // "" when the back ends are installed or not needed, otherwise one sentence saying what is
    // missing (a library, the window system itself, the kernel's /proc).
    std::string problem;
    // What the user can do about a problem that no library to install would solve, for the
    // message that ends window mode; "" when installing WebKitGTK is the answer.
    std::string remedy;
};

// Start-up, main thread, once the mode is known: installs the window system's back ends when
// they are needed, that is in window mode (`windowMode`) or when a display or a session bus is
// there for the desktop services. When they cannot be, the services keep their defaults.
Backends loadBackends(bool windowMode);

} // namespace platform
