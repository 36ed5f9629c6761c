#pragma once

#include "kit/method_table.h"

#include <nlohmann/json.hpp>

// The debug.log native method: a page's line in the runtime's log.
namespace debug {

const kit::MethodTable& methods();

namespace controllers {
nlohmann::json log(const kit::Call& call);
} // namespace controllers

} // namespace debug
