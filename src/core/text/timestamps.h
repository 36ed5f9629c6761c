#pragma once

#include <string>

namespace helpers {

// UTC, "2024-05-01T09:03:07.045Z".
std::string getCurrentTimestamp();

} // namespace helpers
