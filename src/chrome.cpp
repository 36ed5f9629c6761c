#include "chrome.h"

#include "api/debug/debug.h"

namespace chrome {

bool init(const nlohmann::json&) {
    debug::log(debug::ERROR, "The chrome mode is not supported by this build yet.");
    return false;
}

} // namespace chrome
