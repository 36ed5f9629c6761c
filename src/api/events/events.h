#pragma once

#include "kit/method_table.h"

#include <nlohmann/json.hpp>

// The events.broadcast native method: a page's event to every page and extension.
namespace events {

const kit::MethodTable& methods();

namespace controllers {
nlohmann::json broadcast(const kit::Call& call);
} // namespace controllers

} // namespace events
