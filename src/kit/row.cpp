#include "kit/row.h"

#include <stdexcept>
#include <string>

namespace kit {

Type Type::named(const char* typeName, const char* typeDoc) const {
    Type copy = *this;
    copy.name = typeName;
    copy.doc = typeDoc;
    return copy;
}

Type Type::orNull() const {
    Type copy = *this;
    copy.nullable = true;
    return copy;
}

Type Type::lenient() const {
    Type copy = *this;
    copy.tolerant = true;
    return copy;
}

Member::Member(const char* memberName, Type memberType, Need need, const char* memberDoc,
               Guard memberGuard)
    : name(memberName), type(std::move(memberType)), required(need == Need::required),
      doc(memberDoc), guard(memberGuard) {}

Member::Member(const char* memberName, Type memberType, Fallback byDefault, const char* memberDoc,
               Guard memberGuard)
    : name(memberName), type(std::move(memberType)), fallback(std::move(byDefault.value)),
      doc(memberDoc), guard(memberGuard) {}

Method::Method(const char* methodName, Controller work, std::string methodDoc,
               std::vector<Member> methodParams, Answer methodAnswer, Thread methodThread)
    : name(methodName), controller(work), thread(methodThread), doc(std::move(methodDoc)),
      params(std::move(methodParams)), answer(std::move(methodAnswer)), described(true) {}

Method::Method(const char* methodName, DeferredController work, std::string methodDoc,
               std::vector<Member> methodParams, Answer methodAnswer, Thread methodThread)
    : name(methodName), deferredController(work), thread(methodThread), doc(std::move(methodDoc)),
      params(std::move(methodParams)), answer(std::move(methodAnswer)), described(true) {}

Method::Method(const char* methodName, Handler work, Thread methodThread)
    : name(methodName), handler(work), thread(methodThread) {}

Method::Method(const char* methodName, std::nullptr_t, Thread methodThread, DeferredHandler work)
    : name(methodName), deferred(work), thread(methodThread) {}

Method Method::on(Thread methodThread) const {
    Method copy = *this;
    copy.thread = methodThread;
    return copy;
}

Method Method::sends(std::vector<std::string> eventNames) const {
    Method copy = *this;
    copy.events = std::move(eventNames);
    return copy;
}

Method Method::windowOnly() const {
    Method copy = *this;
    copy.needsWindow = true;
    return copy;
}

Method Method::takes(Type type) const {
    Method copy = *this;
    copy.whole = std::move(type);
    return copy;
}

Method Method::failuresCarry(json returnValue) const {
    Method copy = *this;
    copy.failureValue = std::move(returnValue);
    return copy;
}

Method Method::takesOtherMembers(std::string what) const {
    Method copy = *this;
    copy.otherMembers = std::move(what);
    return copy;
}

namespace rows {
namespace {

Type ofKind(Type::Kind kind) {
    Type type;
    type.kind = kind;
    return type;
}

} // namespace

Type any() {
    return ofKind(Type::Kind::any);
}

Type null() {
    return ofKind(Type::Kind::null);
}

Type boolean() {
    return ofKind(Type::Kind::boolean);
}

Type integer(int64_t min, uint64_t max) {
    Type type = ofKind(Type::Kind::integer);
    type.min = min;
    type.max = max;
    return type;
}

Type int32() {
    return integer(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

Type uint64() {
    return integer(0, std::numeric_limits<uint64_t>::max());
}

Type clampedInteger() {
    Type type = integer();
    type.clamped = true;
    return type;
}

Type number() {
    return ofKind(Type::Kind::number);
}

Type text() {
    return ofKind(Type::Kind::string);
}

Type choice(std::vector<std::string> values) {
    Type type = ofKind(Type::Kind::enumeration);
    type.values = std::move(values);
    return type;
}

Type bytes() {
    return ofKind(Type::Kind::bytes);
}

Type textOrBytes() {
    return ofKind(Type::Kind::textOrBytes);
}

Type list(Type element) {
    Type type = ofKind(Type::Kind::array);
    type.element = std::make_shared<const Type>(std::move(element));
    return type;
}

Type map(Type value) {
    Type type = ofKind(Type::Kind::map);
    type.element = std::make_shared<const Type>(std::move(value));
    return type;
}

Type object(std::vector<Member> members) {
    Type type = ofKind(Type::Kind::object);
    type.members = std::move(members);
    return type;
}

Type ref(const char* typeName) {
    Type type = ofKind(Type::Kind::ref);
    type.name = typeName;
    return type;
}

Type oneOf(std::vector<Type> alternatives) {
    Type type = ofKind(Type::Kind::oneOf);
    type.alternatives = std::move(alternatives);
    return type;
}

Guard reach(permission::FileSystemAccessPermission access, fs::Reach how) {
    Guard guard;
    guard.kind = Guard::Kind::reach;
    guard.access = access;
    guard.reach = how;
    return guard;
}

Guard inScope(permission::FileSystemAccessPermission access) {
    Guard guard;
    guard.kind = Guard::Kind::scope;
    guard.access = access;
    return guard;
}

Guard allowedCommand() {
    Guard guard;
    guard.kind = Guard::Kind::command;
    return guard;
}

Guard orInvalid(const char* why) {
    Guard guard;
    guard.invalid = why;
    return guard;
}

Answer ok(const char* doc) {
    return Answer{Answer::Shape::ok, null(), doc};
}

Answer message(const char* doc) {
    return Answer{Answer::Shape::message, text(), doc};
}

Answer value(Type type, const char* doc) {
    return Answer{Answer::Shape::value, std::move(type), doc};
}

Answer exits(const char* doc) {
    return Answer{Answer::Shape::exits, null(), doc};
}

} // namespace rows

namespace {

const char* kindName(Type::Kind kind) {
    switch (kind) {
    case Type::Kind::any:
        return "any";
    case Type::Kind::null:
        return "null";
    case Type::Kind::boolean:
        return "boolean";
    case Type::Kind::integer:
        return "integer";
    case Type::Kind::number:
        return "number";
    case Type::Kind::string:
        return "string";
    case Type::Kind::enumeration:
        return "enumeration";
    case Type::Kind::bytes:
        return "bytes";
    case Type::Kind::textOrBytes:
        return "textOrBytes";
    case Type::Kind::array:
        return "array";
    case Type::Kind::map:
        return "map";
    case Type::Kind::object:
        return "object";
    case Type::Kind::oneOf:
        return "oneOf";
    case Type::Kind::ref:
        break;
    }
    return "ref";
}

const char* shapeName(Answer::Shape shape) {
    switch (shape) {
    case Answer::Shape::ok:
        return "ok";
    case Answer::Shape::message:
        return "message";
    case Answer::Shape::value:
        return "value";
    case Answer::Shape::exits:
        break;
    }
    return "exits";
}

const char* threadName(Thread thread) {
    switch (thread) {
    case Thread::server:
        return "call";
    case Thread::main:
        return "main";
    case Thread::quick:
        break;
    }
    return "quick";
}

} // namespace

json describe(const Member& member, json& types) {
    json out = {{"name", member.name},
                {"type", describe(member.type, types)},
                {"required", member.required},
                {"doc", member.doc}};
    if (!member.fallback.is_null()) {
        out["default"] = member.fallback;
    }
    switch (member.guard.kind) {
    case Guard::Kind::none:
        break;
    case Guard::Kind::reach:
    case Guard::Kind::scope:
        out["scope"] = member.guard.access == permission::read ? "read" : "write";
        break;
    case Guard::Kind::command:
        out["commandAllowList"] = true;
        break;
    }
    if (member.guard.invalid) {
        out["invalid"] = member.guard.invalid;
    }
    return out;
}

json describe(const Type& type, json& types) {
    if (type.kind == Type::Kind::ref) {
        return {{"ref", type.name}};
    }
    json out = {{"kind", kindName(type.kind)}};
    switch (type.kind) {
    case Type::Kind::integer:
        // As text: the ends of the 64-bit ranges are beyond a double's exact integers.
        out["min"] = std::to_string(type.min);
        out["max"] = std::to_string(type.max);
        if (type.clamped) {
            out["clamped"] = true;
        }
        break;
    case Type::Kind::enumeration:
        out["values"] = type.values;
        break;
    case Type::Kind::array:
    case Type::Kind::map:
        out["element"] = describe(*type.element, types);
        break;
    case Type::Kind::object: {
        json members = json::array();
        for (const Member& member : type.members) {
            members.push_back(describe(member, types));
        }
        out["members"] = std::move(members);
        break;
    }
    case Type::Kind::oneOf: {
        json alternatives = json::array();
        for (const Type& alternative : type.alternatives) {
            alternatives.push_back(describe(alternative, types));
        }
        out["alternatives"] = std::move(alternatives);
        break;
    }
    default:
        break;
    }
    if (type.nullable) {
        out["nullable"] = true;
    }
    if (type.tolerant) {
        out["tolerant"] = true;
    }
    if (type.name.empty()) {
        return out;
    }
    out["doc"] = type.doc;
    auto known = types.find(type.name);
    if (known != types.end() && *known != out) {
        throw std::logic_error("two types are named " + type.name + ": " + known->dump() + " and " +
                               out.dump());
    }
    types[type.name] = out;
    return {{"ref", type.name}};
}

json describe(const Method& row, json& types) {
    json params = json::array();
    for (const Member& param : row.params) {
        params.push_back(describe(param, types));
    }
    json out = {{"name", row.name},
                {"described", row.described},
                {"doc", row.doc},
                {"params", std::move(params)},
                {"answer",
                 {{"shape", shapeName(row.answer.shape)},
                  {"type", describe(row.answer.type, types)},
                  {"doc", row.answer.doc}}},
                {"events", row.events},
                {"thread", threadName(row.thread)},
                {"deferred", row.deferred != nullptr || row.deferredController != nullptr},
                {"needsWindow", row.needsWindow}};
    if (row.whole) {
        out["whole"] = describe(*row.whole, types);
    }
    if (row.failureValue) {
        out["failureValue"] = *row.failureValue;
    }
    if (!row.otherMembers.empty()) {
        out["otherMembers"] = row.otherMembers;
    }
    return out;
}

json describe(const Event& event, json& types) {
    return {{"name", event.name}, {"data", describe(event.data, types)}, {"doc", event.doc}};
}

} // namespace kit
