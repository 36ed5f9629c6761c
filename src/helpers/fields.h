#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The required members of a native call's data: present and not null.
namespace helpers {

bool hasField(const nlohmann::json& json, const std::string& key);
bool hasRequiredFields(const nlohmann::json& json, const std::vector<std::string>& keys);
std::optional<std::string> missingRequiredField(const nlohmann::json& json,
                                                const std::vector<std::string>& keys);

} // namespace helpers
