#include "api/app/app.h"

#include <cstdlib>
#include <unistd.h>

namespace app {

void exit(int status) {
    std::exit(status);
}

int getProcessId() {
    return static_cast<int>(::getpid());
}

} // namespace app
