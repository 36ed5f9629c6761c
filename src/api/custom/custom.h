#pragma once

#include "server/method_table.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Custom methods are rows named "custom.NAME" that a build of the runtime adds to the method
// table; this module tells pages which ones the running runtime offers.
namespace custom {

// Any thread: the custom method names without their "custom." prefix, in table order.
std::vector<std::string> getMethods();

const kit::MethodTable& methods();

namespace controllers {
nlohmann::json getMethods(const nlohmann::json& input);
} // namespace controllers

} // namespace custom
