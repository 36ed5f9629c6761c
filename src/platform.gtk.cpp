#include "platform.h"

#include "api/os/dialogs.gtk.h"
#include "api/window/window.gtk.h"

namespace platform {

void installBackends() {
    window::setBackend(window::makeGtkBackend());
    os::setDialogs(os::makeGtkDialogs());
}

} // namespace platform
