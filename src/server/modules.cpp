#include "server/modules.h"

#include "api/app/app.h"
#include "api/clipboard/clipboard.h"
#include "api/computer/computer.h"
#include "api/custom/custom.h"
#include "api/debug/debug.h"
#include "api/events/events.h"
#include "api/extensions/extensions.h"
#include "api/fs/api.h"
#include "api/net/net.h"
#include "api/os/desktop.h"
#include "api/os/processes.h"
#include "api/os/shell.h"
#include "api/res/res.h"
#include "api/server/server.h"
#include "api/storage/storage.h"
#include "api/updater/updater.h"
#include "api/window/window.h"

namespace router {

const std::vector<const kit::MethodTable*>& moduleTables() {
    static const std::vector<const kit::MethodTable*> tables{
        &app::methods(),    &clipboard::methods(), &computer::methods(),   &custom::methods(),
        &debug::methods(),  &events::methods(),    &extensions::methods(), &fs::methods(),
        &net::methods(),    &os::desktopMethods(), &os::processMethods(),  &os::shellMethods(),
        &res::methods(),    &server::methods(),    &storage::methods(),    &updater::methods(),
        &window::methods(),
    };
    return tables;
}

} // namespace router
