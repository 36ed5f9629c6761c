#pragma once

#include "kit/method_table.h"

#include <nlohmann/json.hpp>

namespace server {

const kit::MethodTable& methods();

namespace controllers {
nlohmann::json mount(const nlohmann::json& input);
nlohmann::json unmount(const nlohmann::json& input);
nlohmann::json getMounts(const nlohmann::json& input);
} // namespace controllers

} // namespace server
