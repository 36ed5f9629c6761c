#include "api/app/app.h"

#include "server/corserver.h"

#include <cstdlib>
#include <unistd.h>
#include <websocketpp/error.hpp>

namespace app {

void exit(int status) {
    if (corserver::isInitialized()) {
        // A second exit (the idle check racing app.exit) finds the listener already stopped;
        // that refusal must not keep the process from ending with its status.
        try {
            corserver::stop();
        } catch (const websocketpp::exception&) {
        }
    }
    std::exit(status);
}

int getProcessId() {
    return static_cast<int>(::getpid());
}

} // namespace app
