#include "api/app/app.h"

#include "server/corserver.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace app {

void exit(int status) {
    if (corserver::isInitialized()) {
        // A second exit (the idle check racing app.exit) finds the listener already stopped;
        // that refusal must not keep the process from ending with its status.
        try {
            corserver::stop();
        } catch (const corserver::Error&) {
        }
    }
    // Other threads (the server loop, idle checks, readers) may still run: quick_exit ends the
    // process without destroying the objects they use. Log lines reach the file as they are
    // written; standard output is flushed here.
    std::fflush(nullptr);
    std::quick_exit(status);
}

int getProcessId() {
    return static_cast<int>(::getpid());
}

} // namespace app
