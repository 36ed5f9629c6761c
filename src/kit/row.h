#pragma once

#include "core/files/files.h"
#include "kit/permission.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// A native method's row: its whole contract, written once. The router checks every call against
// it before the controller runs (kit/call.h); the client library's method table, its TypeScript
// declarations and the API reference are generated from it (tools/generate-api).
namespace kit {

using json = nlohmann::json;

class Call;
struct Member;

// The thread a method runs on: `main` for everything that touches the user interface (window,
// menus, dialogs, message boxes, notifications, clipboard, tray, mouse and keyboard). `quick`
// for a method that only works in memory (a log line at most) and never waits: no file, no
// process, no network, no lock held for long. It runs on the server's I/O thread as soon as its
// message is read, without the two thread switches of a hand-over to the call thread, so it
// must never be slow: HTTP and handshakes wait while it runs.
enum class Thread { server, main, quick };

// How a method that answers later (a dialog answers when the user does) sends its answer: once,
// from any thread. Meanwhile the server goes on with other calls.
using Reply = std::function<void(json result)>;

// A controller: the method's work, on a call the router has checked against the row.
using Controller = json (*)(const Call& call);
using DeferredController = void (*)(const Call& call, Reply reply);
// A handler of the request as it came, for a row that describes nothing (tests add such rows).
using Handler = json (*)(const json& input);
using DeferredHandler = void (*)(const json& input, Reply reply);

// A JSON shape: what a parameter takes, what an answer holds, what an event carries. Build one
// with the functions of kit::rows.
struct Type {
    enum class Kind {
        any,
        null,
        boolean,
        integer,
        number,
        string,
        enumeration,
        bytes,
        textOrBytes,
        array,
        map,
        object,
        ref,
        oneOf,
    };
    Kind kind = Kind::any;
    // integer: the range a value must lie in.
    int64_t min = std::numeric_limits<int64_t>::min();
    uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // integer: any number is taken, cut towards zero and held inside the range.
    bool clamped = false;
    // null is a value of the type too.
    bool nullable = false;
    // The router leaves a parameter of this type unchecked: the controller reads it only where
    // it uses it (a value of another type is refused there, as the execution error), or passes
    // over what it cannot use (members of other types, a value that is no object).
    bool tolerant = false;
    // enumeration: the known values.
    std::vector<std::string> values;
    // array: the elements' type; map: the values' type.
    std::shared_ptr<const Type> element;
    // object: its members, `required` meaning always there.
    std::vector<Member> members;
    // oneOf: the types a value may have.
    std::vector<Type> alternatives;
    // A named type is declared once, under this name, in the declarations and the reference; a
    // ref names one declared elsewhere (for a type that holds itself).
    std::string name;
    std::string doc;

    // The same type under a name, with a line of doc.
    Type named(const char* typeName, const char* typeDoc = "") const;
    Type orNull() const;
    Type lenient() const;
};

enum class Need { required, optional };

// The value an optional parameter has when it is absent or null.
struct Fallback {
    json value;
};

// What the router checks of a parameter beyond its type, in the order of the parameters, once
// every parameter has its type: a path inside the filesystem scopes, or a command that the
// command allow list admits.
struct Guard {
    enum class Kind { none, reach, scope, command };
    Kind kind = Kind::none;
    permission::FileSystemAccessPermission access = permission::read;
    fs::Reach reach = fs::Reach::examine;
    // A value that does not fit (missing, of another type, out of range) is answered as if it
    // were missing, with this in the log: what the value must be.
    const char* invalid = nullptr;
};

// A parameter of a method, or a member of an object type.
struct Member {
    std::string name;
    Type type;
    bool required = false;
    // The value of an absent optional parameter; null when it has none (the controller decides).
    json fallback;
    std::string doc;
    Guard guard;

    Member(const char* memberName, Type memberType, Need need, const char* memberDoc,
           Guard memberGuard = {});
    Member(const char* memberName, Type memberType, Fallback byDefault, const char* memberDoc,
           Guard memberGuard = {});
};

// What a successful call answers.
struct Answer {
    enum class Shape {
        // {"success": true}, with a "message" for some outcomes
        ok,
        // {"message": text, "success": true}
        message,
        // {"returnValue": value, "success": true}
        value,
        // nothing: the runtime ends
        exits,
    };
    Shape shape = Shape::ok;
    Type type;
    std::string doc;
};

// An event the runtime sends: its name, its data, when it comes.
struct Event {
    std::string name;
    Type data;
    std::string doc;
};
using EventTable = std::vector<Event>;

// A row of a module's method table.
struct Method {
    const char* name = nullptr;
    Controller controller = nullptr;
    DeferredController deferredController = nullptr;
    Handler handler = nullptr;
    DeferredHandler deferred = nullptr;
    Thread thread = Thread::server;
    std::string doc;
    std::vector<Member> params;
    // The request itself, for a method that takes one value rather than members by name.
    std::optional<Type> whole;
    Answer answer;
    // The events the method may send, by name (kit::eventCatalogue).
    std::vector<std::string> events;
    // Outside window mode the call is discarded ("works within the window mode only").
    bool needsWindow = false;
    // Every failure also carries this as its "returnValue": a missing member, a refused guard, a
    // failure the controller answers. (The execution error of a wrong type or of an unexpected
    // failure carries nothing.)
    std::optional<json> failureValue;
    // Members beyond the parameters are taken too (what they are: `otherMembers`); the router
    // leaves them to the controller.
    std::string otherMembers;
    // The row describes the method (parameters, answer, doc): the router checks calls against it.
    bool described = false;

    Method() = default;
    Method(const char* methodName, Controller work, std::string methodDoc,
           std::vector<Member> methodParams, Answer methodAnswer,
           Thread methodThread = Thread::server);
    Method(const char* methodName, DeferredController work, std::string methodDoc,
           std::vector<Member> methodParams, Answer methodAnswer,
           Thread methodThread = Thread::server);
    // A row that describes nothing: its handler reads the request itself.
    Method(const char* methodName, Handler work, Thread methodThread = Thread::server);
    Method(const char* methodName, std::nullptr_t, Thread methodThread, DeferredHandler work);

    Method on(Thread methodThread) const;
    Method sends(std::vector<std::string> eventNames) const;
    Method windowOnly() const;
    // The request itself is one value of `type` (a menu, a list).
    Method takes(Type type) const;
    Method failuresCarry(json returnValue) const;
    Method takesOtherMembers(std::string what) const;
};

// The vocabulary of the rows, for `using namespace kit::rows` where a table is written.
namespace rows {

inline constexpr Need required = Need::required;
inline constexpr Need optional = Need::optional;
inline Fallback byDefault(json value) {
    return Fallback{std::move(value)};
}

Type any();
Type null();
Type boolean();
// An integer from `min` to `max`, strictly: a fraction or a number beyond the range is of the
// wrong type.
Type integer(int64_t min = std::numeric_limits<int64_t>::min(),
             uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
Type int32();
Type uint64();
// Any number, cut towards zero and held inside the 64-bit range.
Type clampedInteger();
Type number();
Type text();
// A string with these known values; what other values mean is the method's to answer.
Type choice(std::vector<std::string> values);
// Bytes: raw in a binary message, Base64 text in JSON.
Type bytes();
// Text, or bytes sent raw in a binary message.
Type textOrBytes();
Type list(Type element);
// An object whose members all have one type.
Type map(Type value);
Type object(std::vector<Member> members);
Type ref(const char* typeName);
// A value of any one of these types (in answers and events).
Type oneOf(std::vector<Type> alternatives);

// The path is reached inside the scopes that grant `access` before the controller runs
// (Call::reached gives what was reached).
Guard reach(permission::FileSystemAccessPermission access, fs::Reach how);
// The path lies inside a scope that grants `access` (checked by its text, not reached).
Guard inScope(permission::FileSystemAccessPermission access);
// The command's program is one the command allow list admits.
Guard allowedCommand();
// A value that does not fit is answered as if it were missing, with `why` in the log.
Guard orInvalid(const char* why);

Answer ok(const char* doc = "");
Answer message(const char* doc);
Answer value(Type type, const char* doc = "");
Answer exits(const char* doc);

} // namespace rows

// Every event the runtime sends by itself.
const EventTable& eventCatalogue();
// The data of the catalogue's event `name`, for an answer of the same shape (a logic error when
// the catalogue has no such event).
const Type& dataOf(const std::string& name);

// The row's description as JSON, for the describe tool: named types are written once each into
// `types` (an error when two differ under one name).
json describe(const Method& row, json& types);
json describe(const Event& event, json& types);
json describe(const Type& type, json& types);
json describe(const Member& member, json& types);

} // namespace kit
