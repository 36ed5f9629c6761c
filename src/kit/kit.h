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

} // namespace kit
