#pragma once

#include <vector>

// What a module header needs to declare its table of native methods and their controllers
// (kit/row.h defines the rows, kit/call.h the calls).
namespace kit {
class Call;
struct Method;
using MethodTable = std::vector<Method>;
} // namespace kit
