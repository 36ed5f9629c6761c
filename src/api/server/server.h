#pragma once

#include "kit/method_table.h"

#include <nlohmann/json.hpp>

namespace server {

const kit::MethodTable& methods();

namespace controllers {
nlohmann::json mount(const kit::Call& call);
nlohmann::json unmount(const kit::Call& call);
nlohmann::json getMounts(const kit::Call& call);
} // namespace controllers

} // namespace server
