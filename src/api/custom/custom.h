#pragma once

#include <string>
#include <vector>

namespace custom {

// Names of the custom methods without their "custom." prefix.
std::vector<std::string> getMethods();

} // namespace custom
