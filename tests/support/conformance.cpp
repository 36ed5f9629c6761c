#include "support/conformance.h"

#include <set>

namespace testing_support {
namespace {

using json = nlohmann::json;
using Kind = kit::Type::Kind;

bool inRange(const kit::Type& type, const json& value) {
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>() <= type.max &&
               (type.min <= 0 || value.get<uint64_t>() >= static_cast<uint64_t>(type.min));
    }
    auto number = value.get<int64_t>();
    return number >= type.min && (number < 0 || static_cast<uint64_t>(number) <= type.max);
}

} // namespace

std::string misfit(const kit::Type& type, const json& value, const std::string& where) {
    if (value.is_null() && type.nullable) {
        return "";
    }
    auto wrong = [&](const char* expected) {
        return where + " is " + value.dump().substr(0, 80) + ", not " + expected;
    };
    switch (type.kind) {
    case Kind::any:
    case Kind::ref:
        return "";
    case Kind::null:
        return value.is_null() ? "" : wrong("null");
    case Kind::boolean:
        return value.is_boolean() ? "" : wrong("a boolean");
    case Kind::integer:
        return value.is_number_integer() && inRange(type, value) ? ""
                                                                 : wrong("an integer in range");
    case Kind::number:
        return value.is_number() ? "" : wrong("a number");
    case Kind::string:
        return value.is_string() ? "" : wrong("a string");
    case Kind::enumeration:
        if (!value.is_string()) {
            return wrong("a string");
        }
        for (const auto& known : type.values) {
            if (known == value.get<std::string>()) {
                return "";
            }
        }
        return wrong("one of its enumeration");
    case Kind::bytes:
    case Kind::textOrBytes:
        return value.is_string() || value.is_binary() ? "" : wrong("bytes");
    case Kind::array:
        if (!value.is_array()) {
            return wrong("an array");
        }
        for (size_t i = 0; i < value.size(); ++i) {
            if (auto why = misfit(*type.element, value[i], where + "[" + std::to_string(i) + "]");
                !why.empty()) {
                return why;
            }
        }
        return "";
    case Kind::map:
        if (!value.is_object()) {
            return wrong("an object");
        }
        for (const auto& [key, member] : value.items()) {
            if (auto why = misfit(*type.element, member, where + "." + key); !why.empty()) {
                return why;
            }
        }
        return "";
    case Kind::object: {
        if (!value.is_object()) {
            return wrong("an object");
        }
        std::set<std::string> described;
        for (const kit::Member& member : type.members) {
            described.insert(member.name);
            auto found = value.find(member.name);
            if (found == value.end()) {
                if (member.required) {
                    return where + " lacks " + member.name;
                }
                continue;
            }
            if (auto why = misfit(member.type, *found, where + "." + member.name); !why.empty()) {
                return why;
            }
        }
        for (const auto& [key, member] : value.items()) {
            if (!described.count(key)) {
                return where + " has " + key + ", which its type does not describe";
            }
        }
        return "";
    }
    case Kind::oneOf:
        for (const kit::Type& alternative : type.alternatives) {
            if (misfit(alternative, value, where).empty()) {
                return "";
            }
        }
        return wrong("any of its alternatives");
    }
    return wrong("of a known kind");
}

std::string answerMisfit(const kit::Method& row, const json& answer) {
    if (!answer.is_object() || answer.value("success", false) != true) {
        return "the answer is no success: " + answer.dump().substr(0, 300);
    }
    std::set<std::string> allowed{"success"};
    switch (row.answer.shape) {
    case kit::Answer::Shape::ok:
        allowed.insert("message");
        if (answer.contains("message") && !answer["message"].is_string()) {
            return "the message is no string";
        }
        break;
    case kit::Answer::Shape::message:
        allowed.insert("message");
        if (!answer.contains("message") || !answer["message"].is_string()) {
            return "the answer has no message";
        }
        break;
    case kit::Answer::Shape::value:
        allowed.insert("returnValue");
        if (!answer.contains("returnValue")) {
            return "the answer has no returnValue";
        }
        if (auto why = misfit(row.answer.type, answer["returnValue"], "returnValue");
            !why.empty()) {
            return why;
        }
        break;
    case kit::Answer::Shape::exits:
        return "the method answered, though its row says it ends the runtime";
    }
    for (const auto& [key, member] : answer.items()) {
        if (!allowed.count(key)) {
            return "the answer has " + key + ", which its row does not describe";
        }
    }
    return "";
}

} // namespace testing_support
