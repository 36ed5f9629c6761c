#pragma once

#include "auth/permission.h"
#include "errors.h"
#include "json_read.h"
#include "server/method_table.h"

#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The controller kit: the one way a native method reads its request and writes its answer.
//
//     json readFile(const json& in) {
//         if (auto missing = kit::require(in, {"path"})) return *missing;
//         auto path = kit::get<std::string>(in, "path");
//         if (auto refused = kit::checkScope(path, permission::read)) return *refused;
//         ...
//         return kit::success(std::move(content));
//     }
//
// A member of the wrong type throws kit::WrongType, which the router's one boundary answers
// with CE_RT_NATRTER; controllers never catch.
namespace kit {

using json = nlohmann::json;

// The thread a method runs on: `main` for everything that touches the user interface (window,
// menus, dialogs, message boxes, notifications, clipboard, tray, mouse and keyboard).
enum class Thread { server, main };

using Handler = json (*)(const json& input);

// How a method that answers later (a dialog answers when the user does) sends its answer: once,
// from any thread. Meanwhile the server goes on with other calls.
using Reply = std::function<void(json result)>;
using DeferredHandler = void (*)(const json& input, Reply reply);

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

[[noreturn]] void __throwWrongType(const char* name, const char* expected);
template <typename T>
const char* __typeName() {
    if constexpr (std::is_same_v<T, bool>) {
        return "a boolean";
    } else if constexpr (std::is_integral_v<T>) {
        return "an integer in range";
    } else if constexpr (std::is_floating_point_v<T>) {
        return "a number";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "a string";
    } else {
        return "a value";
    }
}

// A member that require() has checked (or one that must be there): its value as T.
template <typename T>
T get(const json& input, const char* name) {
    auto it = input.is_object() ? input.find(name) : input.end();
    if (input.is_object() && it != input.end()) {
        if (auto value = helpers::as<T>(*it)) {
            return std::move(*value);
        }
    }
    __throwWrongType(name, __typeName<T>());
}

// An optional member: `fallback` when absent or null, its value as T otherwise.
template <typename T>
T optional(const json& input, const char* name, T fallback) {
    return has(input, name) ? get<T>(input, name) : std::move(fallback);
}

// Whether the filesystem scopes allow `access` to `path`; the CE_FS_SCOPERR answer when not.
std::optional<json> checkScope(const std::string& path,
                               permission::FileSystemAccessPermission access);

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

} // namespace kit
