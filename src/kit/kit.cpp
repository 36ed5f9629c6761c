#include "kit/kit.h"

#include "core/log.h"
#include "core/text/base64.h"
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

const json& emptyArray() {
    static const json empty = json::array();
    return empty;
}

} // namespace

json::const_iterator Array::begin() const {
    return (array_ ? *array_ : emptyArray()).begin();
}

json::const_iterator Array::end() const {
    return (array_ ? *array_ : emptyArray()).end();
}

size_t Array::size() const {
    return array_ ? array_->size() : 0;
}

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

template <typename T>
Found<T> find(const json& input, const char* name) {
    Found<T> found;
    if (const json* value = member(input, name)) {
        auto got = read<T>(*value);
        found.state = got ? Found<T>::present : Found<T>::wrongType;
        if (got) {
            found.value = std::move(*got);
        }
    }
    return found;
}

#define CORVANE_KIT_READERS(T)                                                                     \
    template T as<T>(const json&, const char*);                                                    \
    template T get<T>(const json&, const char*);                                                   \
    template T optional<T>(const json&, const char*, T);                                           \
    template Found<T> find<T>(const json&, const char*);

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

int64_t clamped(const json& input, const char* name, int64_t fallback) {
    const json* value = member(input, name);
    if (!value) {
        return fallback;
    }
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (value->is_number_unsigned()) {
        auto number = value->get<uint64_t>();
        return number > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(number);
    }
    if (value->is_number_integer()) {
        return value->get<int64_t>();
    }
    auto number = as<double>(*value, name);
    if (std::isnan(number)) {
        return fallback;
    }
    // 2^63 is the first double beyond the range; casting it (or more) would be undefined.
    if (number >= 9223372036854775808.0) {
        return kMax;
    }
    if (number <= -9223372036854775808.0) {
        return kMin;
    }
    return static_cast<int64_t>(number);
}

StringMap stringMembers(const json& input, const char* name) {
    StringMap members;
    const json* value = member(input, name);
    if (value && value->is_object()) {
        for (const auto& [key, field] : value->items()) {
            if (field.is_string()) {
                members.emplace(key, field.get<std::string>());
            }
        }
    }
    return members;
}

json scopeRefusal(const std::string& path, permission::FileSystemAccessPermission access) {
    debug::log(debug::WARNING, std::string(access == permission::read ? "Reading " : "Writing ") +
                                   path +
                                   " was refused: it lies outside the filesystemScopes of the "
                                   "configuration. Add it, or a folder above it, with \"" +
                                   (access == permission::read ? "read" : "write") + "\" access.");
    std::string shown = path;
    return failure(errors::CE_FS_SCOPERR, helpers::normalizePath(shown));
}

namespace {

// Standard Base64: the alphabet, then at most two "=" that fill the last group of four;
// unpadded text is taken too. The codec itself skips "=" wherever it stands and turns other
// foreign characters into nothing, which would write garbage or an empty file.
bool isBase64(const std::string& text) {
    static const auto alphabet = [] {
        std::array<bool, 256> in{};
        for (unsigned char c : base64::get_base64_chars()) {
            in[c] = true;
        }
        return in;
    }();
    size_t body = text.find_last_not_of('=') + 1; // 0 when the text is all "=" (or empty)
    size_t padding = text.size() - body;
    for (size_t i = 0; i < body; ++i) {
        if (!alphabet[static_cast<unsigned char>(text[i])]) {
            return false;
        }
    }
    if (padding > 2 || (padding > 0 && text.size() % 4 != 0)) {
        return false;
    }
    return body % 4 != 1;
}

} // namespace

json byteValue(std::vector<uint8_t> bytes) {
    return json::binary(std::move(bytes));
}

const char* Bytes::data() const {
    return raw_ ? reinterpret_cast<const char*>(raw_->data()) : decoded_.data();
}

size_t Bytes::size() const {
    return raw_ ? raw_->size() : decoded_.size();
}

std::optional<Bytes> bytes(const json& input, const char* name) {
    const json& member = input.at(name);
    Bytes out;
    if (member.is_binary()) {
        out.raw_ = &member.get_binary();
        return out;
    }
    const auto& text = get<std::string>(input, name);
    if (!isBase64(text)) {
        return std::nullopt;
    }
    out.decoded_ = base64::from_base64(text);
    return out;
}

std::optional<json> checkScope(const std::string& path,
                               permission::FileSystemAccessPermission access) {
    if (permission::hasFileSystemPathAccess(path, access)) {
        return std::nullopt;
    }
    return scopeRefusal(path, access);
}

std::optional<json> reachInScope(const std::string& path,
                                 permission::FileSystemAccessPermission access, fs::Reach reach,
                                 fs::ResolvedPath& reached) {
    reached = permission::resolveInScopes(path, access, reach);
    if (!reached.refused) {
        return std::nullopt;
    }
    return scopeRefusal(path, access);
}

// The answers below are built member by member: an initializer list copies each value once
// more, and checks whether it forms an object, on every call.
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

json success() {
    json answer(json::value_t::object);
    answer["success"] = true;
    return answer;
}

json success(json returnValue) {
    json answer(json::value_t::object);
    answer["returnValue"] = std::move(returnValue);
    answer["success"] = true;
    return answer;
}

json successMessage(const std::string& text) {
    json answer(json::value_t::object);
    answer["message"] = text;
    answer["success"] = true;
    return answer;
}

json successWith(json members) {
    members["success"] = true;
    return members;
}

json failure(errors::StatusCode code, const std::string& detail) {
    return {{"error", errors::makeErrorPayload(code, detail)}};
}

json invalid(const char* name, const std::string& why) {
    debug::log(debug::WARNING,
               std::string("A native call was refused: its member ") + name + " " + why + ".");
    return {{"error", errors::makeMissingArgErrorPayload(name)}};
}

json systemError(const std::string& what, const std::error_code& error) {
    debug::log(debug::ERROR, what + ": " + error.message());
    return failure(errors::CE_RT_NATRTER);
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
