#pragma once

#include "kit/method_table.h"

#include <vector>

namespace router {

// The table of native methods of every module under api/: the one place the server meets the
// modules. A new module adds its table here; a new method touches only its module.
const std::vector<const kit::MethodTable*>& moduleTables();

} // namespace router
