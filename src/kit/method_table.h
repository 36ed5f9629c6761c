#pragma once

#include <vector>

// What a module header needs to declare its table of native methods (server/kit.h defines the
// rows).
namespace kit {
struct Method;
using MethodTable = std::vector<Method>;
} // namespace kit
