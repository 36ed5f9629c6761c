#pragma once

#include "api/os/shell.h"

// The entry of the window system's back end, a module the runtime loads when it needs it: installs
// the GTK back ends of every service (the window, dialogs, trash, notifications, the tray, the
// clipboard, the input devices) and the GLib loop as the main thread's idle loop. Main thread,
// once.
extern "C" void corvane_gtk_install();

// GIO's trash alone, for a runtime that has not installed the rest (the trash needs neither a
// display nor a session bus). The caller owns it.
extern "C" os::Trash* corvane_gtk_make_trash();
