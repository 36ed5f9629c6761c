#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace helpers {

// Compact, UTF-8 kept as is, invalid UTF-8 replaced by U+FFFD.
std::string jsonToString(const nlohmann::json& json);
// jsonToString, appended to `out`.
void appendJson(std::string& out, const nlohmann::json& json);

} // namespace helpers
