#include "kit/call.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/text/base64.h"
#include "kit/answers.h"
#include "kit/scoped_path.h"

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kit {
namespace {

const json& emptyArray() {
    static const json empty = json::array();
    return empty;
}

// The member `name` of the request when it is given and not null.
const json* present(const json& data, const std::string& name) {
    if (!data.is_object()) {
        return nullptr;
    }
    auto it = data.find(name);
    return it != data.end() && !it->is_null() ? &*it : nullptr;
}

bool inRange(const Type& type, const json& value) {
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>() <= type.max &&
               (type.min <= 0 || value.get<uint64_t>() >= static_cast<uint64_t>(type.min));
    }
    auto number = value.get<int64_t>();
    return number >= type.min && (number < 0 || static_cast<uint64_t>(number) <= type.max);
}

bool fits(const Type& type, const json& value, bool deep);

// Every element of an array, or every value of an object, is of `element`'s kind (the members of
// objects and the elements of arrays inside them are the controller's to read).
bool elementsFit(const Type& element, const json& container) {
    if (element.tolerant) {
        return true;
    }
    for (const json& value : container) {
        if (!fits(element, value, false)) {
            return false;
        }
    }
    return true;
}

bool fits(const Type& type, const json& value, bool deep) {
    if (value.is_null() && type.nullable) {
        return true;
    }
    switch (type.kind) {
    case Type::Kind::any:
    case Type::Kind::ref:
        return true;
    case Type::Kind::null:
        return value.is_null();
    case Type::Kind::boolean:
        return value.is_boolean();
    case Type::Kind::integer:
        if (type.clamped) {
            return value.is_number();
        }
        return value.is_number_integer() && inRange(type, value);
    case Type::Kind::number:
        return value.is_number();
    case Type::Kind::string:
    case Type::Kind::enumeration:
        return value.is_string();
    case Type::Kind::bytes:
    case Type::Kind::textOrBytes:
        return value.is_binary() || value.is_string();
    case Type::Kind::array:
        return value.is_array() && (!deep || elementsFit(*type.element, value));
    case Type::Kind::map:
        return value.is_object() && (!deep || elementsFit(*type.element, value));
    case Type::Kind::object:
        return value.is_object();
    case Type::Kind::oneOf:
        for (const Type& alternative : type.alternatives) {
            if (fits(alternative, value, deep)) {
                return true;
            }
        }
        return false;
    }
    return false;
}

// What the log says a value must be: "a string", "an array of strings".
std::string noun(const Type& type) {
    switch (type.kind) {
    case Type::Kind::boolean:
        return "boolean";
    case Type::Kind::integer:
        return type.clamped ? "number" : "integer in range";
    case Type::Kind::number:
        return "number";
    case Type::Kind::string:
    case Type::Kind::enumeration:
        return "string";
    case Type::Kind::bytes:
        return "Base64 text or bytes";
    case Type::Kind::textOrBytes:
        return "text or bytes";
    case Type::Kind::array:
        return type.element->kind == Type::Kind::any || type.element->tolerant
                   ? "array"
                   : "array of " + noun(*type.element) + "s";
    case Type::Kind::map:
        return type.element->kind == Type::Kind::any || type.element->tolerant
                   ? "object"
                   : "object of " + noun(*type.element) + "s";
    case Type::Kind::object:
        return "object";
    case Type::Kind::null:
        return "null";
    default:
        return "value";
    }
}

std::string phrase(const Type& type) {
    std::string name = noun(type);
    return (std::strchr("aeiou", name[0]) ? "an " : "a ") + name;
}

json wrongType(const Method& row, const std::string& name, const Type& type) {
    debug::log(debug::ERROR,
               std::string(row.name) + ": the member " + name + " must be " + phrase(type));
    return failure(errors::CE_RT_NATRTER);
}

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

// A parameter read as what it is not. The router has checked every parameter but the lenient
// ones, which the controller reads where it uses them: there a value of another type is the
// caller's error, elsewhere a programming error.
[[noreturn]] void misread(const Method& row, const Member* param, const char* name,
                          const char* what) {
    if (param && param->type.tolerant) {
        throw WrongType(std::string("the member ") + name + " must be " + phrase(param->type));
    }
    throw std::logic_error(std::string("the parameter ") + name + " of the row " + row.name + " " +
                           what);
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

const char* Bytes::data() const {
    return raw_ ? reinterpret_cast<const char*>(raw_->data()) : decoded_.data();
}

size_t Bytes::size() const {
    return raw_ ? raw_->size() : decoded_.size();
}

Call::Call(const Method& row, const json& data) : row_(row), data_(data) {}

const json& Call::member(const char* name, const Member** param) const {
    for (const Member& candidate : row_.params) {
        if (candidate.name == name) {
            if (param) {
                *param = &candidate;
            }
            const json* value = present(data_, candidate.name);
            return value ? *value : candidate.fallback;
        }
    }
    misread(row_, nullptr, name, "is not in the method's row");
}

bool Call::has(const char* name) const {
    const Member* param = nullptr;
    member(name, &param);
    return present(data_, param->name) != nullptr;
}

const std::string& Call::string(const char* name) const {
    const Member* param = nullptr;
    const json& value = member(name, &param);
    if (!value.is_string()) {
        misread(row_, param, name, "is absent, without a default, or no string");
    }
    return value.get_ref<const std::string&>();
}

std::string Call::stringOr(const char* name, std::string fallback) const {
    const json& value = member(name);
    return value.is_null() ? std::move(fallback) : string(name);
}

int64_t Call::integer(const char* name) const {
    const Member* param = nullptr;
    const json& value = member(name, &param);
    if (!value.is_number()) {
        misread(row_, param, name, "is absent, without a default, or no number");
    }
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(kMax) && !param->type.clamped) {
            misread(row_, param, name, "holds an integer beyond the signed 64-bit range");
        }
        return number > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    auto number = value.get<double>();
    if (!param->type.clamped) {
        misread(row_, param, name, "holds a fraction");
    }
    // 2^63 is the first double beyond the range; casting it (or more) would be undefined.
    if (std::isnan(number)) {
        return param->fallback.is_number_integer() ? param->fallback.get<int64_t>() : 0;
    }
    if (number >= 9223372036854775808.0) {
        return kMax;
    }
    if (number <= -9223372036854775808.0) {
        return kMin;
    }
    return static_cast<int64_t>(number);
}

int64_t Call::integerOr(const char* name, int64_t fallback) const {
    return member(name).is_null() ? fallback : integer(name);
}

uint64_t Call::unsignedInteger(const char* name) const {
    const Member* param = nullptr;
    const json& value = member(name, &param);
    if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<int64_t>() < 0)) {
        misread(row_, param, name, "is absent, without a default, or not an unsigned integer");
    }
    return value.get<uint64_t>();
}

double Call::number(const char* name) const {
    const Member* param = nullptr;
    const json& value = member(name, &param);
    if (!value.is_number()) {
        misread(row_, param, name, "is absent, without a default, or no number");
    }
    return value.get<double>();
}

bool Call::boolean(const char* name) const {
    const Member* param = nullptr;
    const json& value = member(name, &param);
    if (!value.is_boolean()) {
        misread(row_, param, name, "is absent, without a default, or no boolean");
    }
    return value.get<bool>();
}

Strings Call::strings(const char* name) const {
    Strings out;
    for (const json& element : array(name)) {
        out.push_back(element.get<std::string>());
    }
    return out;
}

StringMap Call::stringMap(const char* name) const {
    StringMap out;
    const json& value = member(name);
    if (value.is_object()) {
        for (auto field = value.begin(); field != value.end(); ++field) {
            out.emplace(field.key(), field->get<std::string>());
        }
    }
    return out;
}

StringMap Call::stringMembers(const char* name) const {
    StringMap out;
    const json& value = member(name);
    if (value.is_object()) {
        for (auto field = value.begin(); field != value.end(); ++field) {
            if (field->is_string()) {
                out.emplace(field.key(), field->get<std::string>());
            }
        }
    }
    return out;
}

Array Call::array(const char* name) const {
    const json& value = member(name);
    return value.is_array() ? Array(value) : Array();
}

Objects Call::objects(const char* name) const {
    const json& value = member(name);
    return value.is_array() ? Objects(value) : Objects();
}

std::optional<Bytes> Call::bytes(const char* name) const {
    const Member* param = nullptr;
    const json& value = member(name, &param);
    Bytes out;
    if (value.is_binary()) {
        out.raw_ = &value.get_binary();
        return out;
    }
    if (!value.is_string()) {
        misread(row_, param, name, "is absent, without a default, or holds no bytes");
    }
    const auto& text = value.get_ref<const std::string&>();
    if (param->type.kind == Type::Kind::textOrBytes) {
        out.decoded_ = text;
        return out;
    }
    if (!isBase64(text)) {
        return std::nullopt;
    }
    out.decoded_ = base64::from_base64(text);
    return out;
}

const json& Call::value(const char* name) const {
    return member(name);
}

const fs::ResolvedPath& Call::reached(const char* name) const {
    for (const auto& [param, path] : reached_) {
        if (param->name == name) {
            return path;
        }
    }
    misread(row_, nullptr, name, "has no reach guard, or was not given");
}

namespace {

// A refusal of a missing member or of a guard, with the value the row says failures carry.
json carrying(const Method& row, json answer) {
    if (row.failureValue) {
        answer["returnValue"] = *row.failureValue;
    }
    return answer;
}

} // namespace

std::optional<json> check(Call& call) {
    const Method& row = call.row_;
    const json& data = call.data_;
    if (!row.described) {
        return std::nullopt;
    }
    if (row.whole) {
        if (!fits(*row.whole, data, true)) {
            return wrongType(row, "the request", *row.whole);
        }
        return std::nullopt;
    }
    for (const Member& param : row.params) {
        if (param.required && !present(data, param.name)) {
            if (param.guard.invalid) {
                return carrying(row, invalid(param.name.c_str(), param.guard.invalid));
            }
            return carrying(row, json{{"error", errors::makeMissingArgErrorPayload(param.name)}});
        }
    }
    for (const Member& param : row.params) {
        const json* value = present(data, param.name);
        if (value && !param.type.tolerant && !fits(param.type, *value, true)) {
            if (param.guard.invalid) {
                return invalid(param.name.c_str(), param.guard.invalid);
            }
            return wrongType(row, param.name, param.type);
        }
    }
    for (const Member& param : row.params) {
        const json* value = present(data, param.name);
        if (param.guard.kind == Guard::Kind::none || !value) {
            continue;
        }
        const auto& text = value->get_ref<const std::string&>();
        switch (param.guard.kind) {
        case Guard::Kind::reach: {
            fs::ResolvedPath reached =
                permission::resolveInScopes(text, param.guard.access, param.guard.reach);
            if (reached.refused) {
                return carrying(row, scopeRefusal(text, param.guard.access));
            }
            call.reached_.emplace_back(&param, std::move(reached));
            break;
        }
        case Guard::Kind::scope:
            if (!permission::hasFileSystemPathAccess(text, param.guard.access)) {
                return carrying(row, scopeRefusal(text, param.guard.access));
            }
            break;
        case Guard::Kind::command:
            if (!permission::hasCommandExecutionAccess(text)) {
                return carrying(row, commandRefusal(text));
            }
            break;
        case Guard::Kind::none:
            break;
        }
    }
    return std::nullopt;
}

} // namespace kit
