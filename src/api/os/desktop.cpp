#include "api/os/desktop.h"

#include "api/os/dialogs.h"
#include "api/os/notifications.h"
#include "api/os/shortcuts.h"
#include "api/os/theme.h"
#include "api/os/tray.h"
#include "kit/kit.h"

namespace os {

const kit::MethodTable& desktopMethods() {
    using kit::Thread;
    // The dialogs answer when the user does; the server goes on serving meanwhile.
    static const kit::MethodTable table{
        {"os.showOpenDialog", nullptr, Thread::main, controllers::showOpenDialog},
        {"os.showFolderDialog", nullptr, Thread::main, controllers::showFolderDialog},
        {"os.showSaveDialog", nullptr, Thread::main, controllers::showSaveDialog},
        {"os.showMessageBox", nullptr, Thread::main, controllers::showMessageBox},
        {"os.showNotification", controllers::showNotification, Thread::main},
        {"os.setTray", controllers::setTray, Thread::main},
        {"os.getTheme", controllers::getTheme, Thread::main},
        // The desktop may ask the user to confirm a shortcut.
        {"os.registerShortcut", nullptr, Thread::main, controllers::registerShortcut},
        {"os.unregisterShortcut", controllers::unregisterShortcut, Thread::main},
    };
    return table;
}

} // namespace os
