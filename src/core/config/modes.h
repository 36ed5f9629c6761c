#pragma once

#include "core/config/app_mode.h"

#include <string>
#include <vector>

namespace helpers {

// "window", "browser", "cloud", "chrome": the names of settings::AppMode, in its order.
const std::vector<std::string>& getModes();
// "invalid" for a value that is no mode.
std::string appModeToStr(settings::AppMode mode);

} // namespace helpers
