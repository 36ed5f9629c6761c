#pragma once

#include "kit/method_table.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Custom methods are rows named "custom.NAME" that a build of the runtime adds to the method
// table; this module tells pages which ones the running runtime offers.
namespace custom {

// Start-up: where the names of every method of the running runtime come from (the router's
// index, which sits above the modules). Until it is set, there are none.
void setMethodIndex(std::function<std::vector<std::string>()> names);

// Any thread: the custom method names without their "custom." prefix, in table order.
std::vector<std::string> getMethods();

const kit::MethodTable& methods();

namespace controllers {
nlohmann::json getMethods(const kit::Call& call);
} // namespace controllers

} // namespace custom
