#include "helpers/fields.h"

namespace helpers {

bool hasField(const nlohmann::json& json, const std::string& key) {
    if (!json.is_object()) {
        return false;
    }
    auto it = json.find(key);
    return it != json.end() && !it->is_null();
}

bool hasRequiredFields(const nlohmann::json& json, const std::vector<std::string>& keys) {
    return !missingRequiredField(json, keys).has_value();
}

std::optional<std::string> missingRequiredField(const nlohmann::json& json,
                                                const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        if (!hasField(json, key)) {
            return key;
        }
    }
    return std::nullopt;
}

} // namespace helpers
