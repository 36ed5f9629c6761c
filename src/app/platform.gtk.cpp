#include "app/platform.gtk.h"

#include "api/clipboard/clipboard.gtk.h"
#include "api/computer/devices.gtk.h"
#include "api/os/dialogs.gtk.h"
#include "api/os/notifications.gtk.h"
#include "api/os/shortcuts.gtk.h"
#include "api/os/theme.gtk.h"
#include "api/os/trash.gtk.h"
#include "api/os/tray.gtk.h"
#include "api/storage/secrets.gtk.h"
#include "api/window/window.gtk.h"
#include "core/system/mainthread.h"

#include <glib.h>

namespace platform {
namespace {

gboolean drainQueue(gpointer) {
    mainthread::drain();
    return G_SOURCE_REMOVE;
}

// Outside window mode the main thread still runs the GLib loop, so that the services that
// work through it (dialogs, the clipboard, the tray's and notifications' session-bus traffic)
// work in every mode; the loop serves the main-thread queue as the window's loop does.
void runGlibLoop() {
    auto wake = [] { g_idle_add(drainQueue, nullptr); };
    mainthread::setWaker(wake);
    wake();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
}

} // namespace
} // namespace platform

extern "C" void corvane_gtk_install() {
    using namespace platform;
    window::setBackend(window::makeGtkBackend());
    os::setDialogs(os::makeGtkDialogs());
    os::setTrash(os::makeGioTrash());
    os::setNotifier(os::makeGtkNotifier());
    os::setTray(os::makeGtkTray());
    os::setThemeSource(os::makeGtkThemeSource());
    os::setGlobalShortcuts(os::makeGtkGlobalShortcuts());
    storage::setKeyring(storage::makeSecretServiceKeyring());
    clipboard::setBackend(clipboard::makeGtkBackend());
    computer::setDevices(computer::makeGtkDevices());
    mainthread::setIdleLoop(runGlibLoop);
}

extern "C" os::Trash* corvane_gtk_make_trash() {
    return os::makeGioTrash().release();
}
