#include "server/corserver.h"

#include "api/debug/debug.h"
#include "settings.h"

namespace corserver {

std::string init() {
    debug::log(debug::WARNING, "The application server is not part of this build yet.");
    return settings::getNavigationUrl();
}

void startAsync() {}

bool isInitialized() {
    return false;
}

} // namespace corserver
