#pragma once

#include <nlohmann/json.hpp>

namespace server::controllers {

nlohmann::json mount(const nlohmann::json& input);
nlohmann::json unmount(const nlohmann::json& input);
nlohmann::json getMounts(const nlohmann::json& input);

} // namespace server::controllers
