#include "kit/kit.h"

#include "core/log.h"
#include "core/text/commands.h"
#include "core/text/json_read.h"
#include "core/text/text.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace kit {
namespace {

// The holds of the call whose handler runs on this thread.
thread_local AnswerHolds* answerHolds = nullptr;

[[noreturn]] void throwWrongType(const char* name, const char* expected) {
    throw WrongType(std::string("the member ") + name + " must be " + expected);
}

template <typename T>
const char* typeName() {
    if constexpr (std::is_same_v<T, bool>) {
        return "a boolean";
    } else if constexpr (std::is_integral_v<T>) {
        return "an integer in range";
    } else if constexpr (std::is_floating_point_v<T>) {
        return "a number";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "a string";
    } else if constexpr (std::is_same_v<T, Strings>) {
        return "an array of strings";
    } else if constexpr (std::is_same_v<T, StringMap>) {
        return "an object of strings";
    } else if constexpr (std::is_same_v<T, Objects>) {
        return "an array of objects";
    } else if constexpr (std::is_same_v<T, Array>) {
        return "an array";
    } else {
        return "a value";
    }
}

// `value` as T when it holds exactly that kind of value.
template <typename T>
std::optional<T> read(const json& value) {
    if constexpr (std::is_same_v<T, Strings>) {
        if (!value.is_array()) {
            return std::nullopt;
        }
        Strings strings;
        strings.reserve(value.size());
        for (const json& element : value) {
            if (!element.is_string()) {
                return std::nullopt;
            }
            strings.push_back(element.get<std::string>());
        }
        return strings;
    } else if constexpr (std::is_same_v<T, StringMap>) {
        if (!value.is_object()) {
            return std::nullopt;
        }
        StringMap members;
        for (auto field = value.begin(); field != value.end(); ++field) {
            if (!field->is_string()) {
                return std::nullopt;
            }
            members.emplace(field.key(), field->get_ref<const std::string&>());
        }
        return members;
    } else if constexpr (std::is_same_v<T, Objects>) {
        if (!value.is_array()) {
            return std::nullopt;
        }
        for (const json& element : value) {
            if (!element.is_object()) {
                return std::nullopt;
            }
        }
        return Objects(value);
    } else if constexpr (std::is_same_v<T, Array>) {
        return value.is_array() ? std::optional<Array>(Array(value)) : std::nullopt;
    } else {
        return helpers::as<T>(value);
    }
}

const json* member(const json& input, const char* name) {
    if (!input.is_object()) {
        return nullptr;
    }
    auto it = input.find(name);
    return it != input.end() && !it->is_null() ? &*it : nullptr;
}

} // namespace

bool has(const json& input, const char* name) {
    return member(input, name) != nullptr;
}

std::optional<json> require(const json& input, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!has(input, name)) {
            return json{{"error", errors::makeMissingArgErrorPayload(name)}};
        }
    }
    return std::nullopt;
}

template <typename T>
T as(const json& value, const char* name) {
    if (auto got = read<T>(value)) {
        return std::move(*got);
    }
    throwWrongType(name, typeName<T>());
}

template <typename T>
T get(const json& input, const char* name) {
    // Present but null is a wrong type here: a required member is checked by require() first.
    if (input.is_object()) {
        auto it = input.find(name);
        if (it != input.end()) {
            return as<T>(*it, name);
        }
    }
    throwWrongType(name, typeName<T>());
}

template <typename T>
T optional(const json& input, const char* name, T fallback) {
    const json* value = member(input, name);
    return value ? as<T>(*value, name) : std::move(fallback);
}

#define CORVANE_KIT_READERS(T)                                                                     \
    template T as<T>(const json&, const char*);                                                    \
    template T get<T>(const json&, const char*);                                                   \
    template T optional<T>(const json&, const char*, T);

CORVANE_KIT_READERS(bool)
CORVANE_KIT_READERS(int)
CORVANE_KIT_READERS(uint8_t)
CORVANE_KIT_READERS(int64_t)
CORVANE_KIT_READERS(long long)
CORVANE_KIT_READERS(uint64_t)
CORVANE_KIT_READERS(double)
CORVANE_KIT_READERS(std::string)
CORVANE_KIT_READERS(json)
CORVANE_KIT_READERS(Strings)
CORVANE_KIT_READERS(StringMap)
CORVANE_KIT_READERS(Array)
CORVANE_KIT_READERS(Objects)
#undef CORVANE_KIT_READERS

namespace {
thread_local Caller currentCaller;
} // namespace

const Caller& caller() {
    return currentCaller;
}

CallerScope::CallerScope(Caller who) : previous_(std::exchange(currentCaller, std::move(who))) {}

CallerScope::~CallerScope() {
    currentCaller = std::move(previous_);
}

void holdUntilAnswered(std::shared_ptr<void> held) {
    if (answerHolds) {
        answerHolds->held_.push_back(std::move(held));
    }
}

AnswerHolds::AnswerHolds() : outer_(answerHolds) {
    answerHolds = this;
}

AnswerHolds::~AnswerHolds() {
    answerHolds = outer_;
}

std::shared_ptr<void> AnswerHolds::take() {
    if (held_.empty()) {
        return nullptr;
    }
    return std::make_shared<std::vector<std::shared_ptr<void>>>(std::move(held_));
}

} // namespace kit
