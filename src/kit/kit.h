#pragma once

#include "core/errors.h"
#include "kit/method_table.h"
#include "kit/permission.h"
#include "kit/scoped_path.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

// The controller kit: the one way a native method reads its request and writes its answer.
//
//     json readFile(const json& in) {
//         if (auto missing = kit::require(in, {"path"})) return *missing;
//         auto path = kit::get<std::string>(in, "path");
//         fs::ResolvedPath file;
//         if (auto refused = kit::reachInScope(path, permission::read, fs::Reach::examine, file))
//             return *refused;
//         ...
//         return kit::success(std::move(content));
//     }
//
// A member of the wrong type throws kit::WrongType from inside the readers, which the router's
// one boundary answers with CE_RT_NATRTER; controllers neither throw nor catch, and build no
// answer by hand.
namespace kit {

using json = nlohmann::json;

// The thread a method runs on: `main` for everything that touches the user interface (window,
// menus, dialogs, message boxes, notifications, clipboard, tray, mouse and keyboard). `quick`
// for a method that only works in memory (a log line at most) and never waits: no file, no
// process, no network, no lock held for long. It runs on the server's I/O thread as soon as its
// message is read, without the two thread switches of a hand-over to the call thread, so it
// must never be slow: HTTP and handshakes wait while it runs.
enum class Thread { server, main, quick };

using Handler = json (*)(const json& input);

// How a method that answers later (a dialog answers when the user does) sends its answer: once,
// from any thread. Meanwhile the server goes on with other calls.
using Reply = std::function<void(json result)>;
using DeferredHandler = void (*)(const json& input, Reply reply);

// For what a handler started that sends events of its own (a child's output), which a page can
// tell apart only once it has the call's answer (the child's id): `held` is kept until that
// answer is queued for its connection (or dropped with it), then let go of, so that whatever
// waits for it goes after the answer. Kept so for a plain handler that runs on the call thread;
// anywhere else, and outside a call, it is let go of at once.
void holdUntilAnswered(std::shared_ptr<void> held);

// The server's side of holdUntilAnswered: while one lives, what a handler running on its thread
// holds is collected here, and take() hands it over, to be let go of once the answer is queued.
class AnswerHolds {
public:
    AnswerHolds();
    ~AnswerHolds();
    AnswerHolds(const AnswerHolds&) = delete;
    AnswerHolds& operator=(const AnswerHolds&) = delete;
    // Null when nothing was held.
    std::shared_ptr<void> take();

private:
    friend void holdUntilAnswered(std::shared_ptr<void> held);
    std::vector<std::shared_ptr<void>> held_;
    AnswerHolds* outer_;
};

// A row of a module's method table: a `handler`, or a `deferred` handler for a method that
// answers later.
struct Method {
    const char* name;
    Handler handler;
    Thread thread = Thread::server;
    DeferredHandler deferred = nullptr;
};

struct WrongType : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Present: the member exists and is not null.
bool has(const json& input, const char* name);

// The missing-parameter error for the first of `names`, in order, that is absent or null.
std::optional<json> require(const json& input, std::initializer_list<const char*> names);

// What the readers below read, besides bool, int, uint8_t, int64_t, long long, uint64_t, double,
// std::string and json (any value). Integers are strict: a fraction, or a number out of the
// type's range, is of the wrong type.
//
// An array of strings.
using Strings = std::vector<std::string>;
// An object whose members are all strings.
using StringMap = std::map<std::string, std::string>;
// An array, read in place: its elements are read with the readers here. It points into the
// request, which must outlive it.
class Array {
public:
    Array() = default;
    explicit Array(const json& array) : array_(&array) {}
    json::const_iterator begin() const;
    json::const_iterator end() const;
    size_t size() const;
    bool empty() const { return size() == 0; }
    const json& operator[](size_t index) const { return (*array_)[index]; }

private:
    const json* array_ = nullptr;
};
// An array whose every element is an object.
class Objects : public Array {
public:
    using Array::Array;
};

// The request itself, or an element of an array, as T; `name` is what a wrong type is reported
// as.
template <typename T>
T as(const json& value, const char* name);

// A member that require() has checked (or one that must be there): its value as T.
template <typename T>
T get(const json& input, const char* name);

// An optional member: `fallback` when absent or null, its value as T otherwise.
template <typename T>
T optional(const json& input, const char* name, T fallback);

// What find() found: nothing (the member is absent or null), the value, or a value of another
// type. Nothing is thrown: for the methods that answer each case in their own way.
template <typename T>
struct Found {
    enum State { absent, present, wrongType };
    State state = absent;
    T value{};
    explicit operator bool() const { return state == present; }
};
template <typename T>
Found<T> find(const json& input, const char* name);

// A number member as a 64-bit integer, `fallback` when absent or null: a fraction is cut towards
// zero, and a value beyond the range is held at its end (so 2^64 reads as the largest integer).
// Any other type is a wrong type.
int64_t clamped(const json& input, const char* name, int64_t fallback);

// The members of an object member that hold strings, the others passed over; nothing when the
// member is absent or not an object. For options that take what they can use.
StringMap stringMembers(const json& input, const char* name);

// Bytes in an answer: raw in a binary message to a client that takes them, Base64 text to any
// other.
json byteValue(std::vector<uint8_t> bytes);

// The bytes of a request member: raw from a binary message, or decoded from Base64 text. Points
// into the request for raw bytes, which must then outlive it.
class Bytes {
public:
    const char* data() const;
    size_t size() const;
    std::string str() const { return std::string(data(), size()); }

private:
    friend std::optional<Bytes> bytes(const json& input, const char* name);
    std::string decoded_;
    const std::vector<uint8_t>* raw_ = nullptr;
};
// A member that carries bytes, which require() has checked. Nothing when its text is not
// standard Base64 (padded or not); a value that is neither text nor bytes is a wrong type.
std::optional<Bytes> bytes(const json& input, const char* name);

// Whether the filesystem scopes allow `access` to `path`; the CE_FS_SCOPERR answer when not.
std::optional<json> checkScope(const std::string& path,
                               permission::FileSystemAccessPermission access);
// The CE_FS_SCOPERR answer for `path`, logged with what to change.
json scopeRefusal(const std::string& path, permission::FileSystemAccessPermission access);
// checkScope, and `path` reached inside the scopes in the same step (see
// permission::resolveInScopes): the method then works on `reached.path`, which names what was
// judged even if a link is swapped in meanwhile, and is empty when nothing could be reached.
std::optional<json> reachInScope(const std::string& path,
                                 permission::FileSystemAccessPermission access, fs::Reach reach,
                                 fs::ResolvedPath& reached);

// Who made the call that a controller serves, as the router found it from the call's token.
struct Caller {
    // The window whose page holds the token; empty for the process's token (the main window's
    // pages, extensions, the pages of the other modes, local programs).
    std::string windowId;
    // The caller's methods include the whole window module (`window.*`): it may act on windows
    // other than its own.
    bool mayActOnEveryWindow = true;
    // The method called.
    std::string method;
};
// The thread that runs a controller: who made its call (the process's token outside any call).
const Caller& caller();
// The router, around a controller: `who` made the call until the scope ends.
class CallerScope {
public:
    explicit CallerScope(Caller who);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    Caller previous_;
};

// {"success": true}
json success();
// {"returnValue": value, "success": true}
json success(json returnValue);
// {"message": text, "success": true}
json successMessage(const std::string& text);
// `members` with "success": true added.
json successWith(json members);
// {"error": {"code": ..., "message": ...}}
json failure(errors::StatusCode code, const std::string& detail = "");
// The answer to a member whose value the method cannot use: the missing-parameter error naming
// it, as if it were absent. `why` goes to the log, to tell the caller what the value must be.
json invalid(const char* name, const std::string& why);
// The answer to a system error that none of the method's codes describes: the error is logged
// with `what`, and the answer is the execution error, as for any unexpected failure.
json systemError(const std::string& what, const std::error_code& error);

} // namespace kit
