#pragma once

#include "core/errors.h"
#include "kit/answers.h"
#include "kit/call.h"
#include "kit/method_table.h"
#include "kit/permission.h"
#include "kit/row.h"
#include "kit/scoped_path.h"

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
// The method's row (kit/row.h) says what the request holds; the router checks each call against
// it, and the controller reads the checked values from the Call (kit/call.h):
//
//     json readFile(const Call& call) {                   // the row: path (reached for
//         const auto& path = call.string("path");         // reading), pos, size
//         FileReaderResult file = fs::readFile(call.reached("path").path, ...);
//         if (file.status != errors::CE_ST_OK) {
//             return kit::failure(file.status, path);
//         }
//         return kit::success(std::move(file.data));
//     }
//
// The readers below read what a row does not describe member by member: the elements of an
// array, the members of an object inside the request. A member of the wrong type throws
// kit::WrongType from inside them, which the router's one boundary answers with CE_RT_NATRTER;
// controllers neither throw nor catch, and build no answer by hand.
namespace kit {

using json = nlohmann::json;

// Present: the member exists and is not null.
bool has(const json& input, const char* name);

// The missing-parameter error for the first of `names`, in order, that is absent or null.
std::optional<json> require(const json& input, std::initializer_list<const char*> names);

// What the readers below read: bool, int, uint8_t, int64_t, long long, uint64_t, double,
// std::string, json (any value), Strings, StringMap, Array and Objects (kit/call.h). Integers are
// strict: a fraction, or a number out of the type's range, is of the wrong type.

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

} // namespace kit
