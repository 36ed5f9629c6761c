#pragma once

#include <string>

namespace computer {

// "x64", "arm", "itanium", "ia32" or "unknown".
std::string getArch();

} // namespace computer
