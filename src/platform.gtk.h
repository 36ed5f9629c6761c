#pragma once

// The entry of the window system's back end, a module the runtime loads when it needs it: installs
// the GTK back ends of every service (the window, dialogs, trash, notifications, the tray, the
// clipboard, the input devices) and the GLib loop as the main thread's idle loop. Main thread,
// once.
extern "C" void corvane_gtk_install();
