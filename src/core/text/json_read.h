#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

// Typed reads of JSON values, shared by the configuration (a value of the wrong type reads as
// absent) and the native methods (a member of the wrong type is the caller's error).
namespace helpers {

// `value` as T when it holds exactly that kind of value. Integers are strict: a fraction, or a
// number that does not fit T, is not an integer of type T (it must never wrap or truncate).
// A floating-point T takes any number.
template <typename T>
std::optional<T> as(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean()) {
            return value.get<bool>();
        }
    } else if constexpr (std::is_integral_v<T>) {
        if (value.is_number_unsigned()) {
            auto number = value.get<uint64_t>();
            if (number <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
                return static_cast<T>(number);
            }
        } else if (value.is_number_integer()) {
            auto number = value.get<int64_t>();
            if (number >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                (number < 0 || static_cast<uint64_t>(number) <=
                                   static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
                return static_cast<T>(number);
            }
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if (value.is_number()) {
            return value.get<T>();
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (value.is_string()) {
            return value.get<std::string>();
        }
    } else {
        static_assert(std::is_same_v<T, nlohmann::json>, "no typed read for this type");
        return value;
    }
    return std::nullopt;
}

// The member `key` of `object` as T; `fallback` when the member is absent, null or of another
// type (the rule for options, whose wrong values are reported once at load).
template <typename T>
T member(const nlohmann::json& object, const char* key, T fallback) {
    if (!object.is_object()) {
        return fallback;
    }
    auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    return as<T>(*it).value_or(std::move(fallback));
}

} // namespace helpers
