#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace helpers {

// The subtype of a binary value that holds text (its bytes, which need not be UTF-8): written
// raw in a binary message, and as a string, never Base64, in JSON text.
inline constexpr std::uint64_t kTextBytes = 0x74;

// Compact, UTF-8 kept as is, invalid UTF-8 replaced by U+FFFD.
std::string jsonToString(const nlohmann::json& json);
// jsonToString, appended to `out`.
void appendJson(std::string& out, const nlohmann::json& json);

// Strict JSON text (RFC 8259: no comments, no trailing commas, UTF-8 checked, the whole text one
// value between whitespace) read into a value: the library's own parser gives the same value,
// at several times the cost (it copies every character it reads, one at a time, for its error
// messages). A later duplicate key replaces an earlier one; an integer that fits 64 bits, signed
// or not, stays an integer, any other number is a double. A discarded value when the text is not
// JSON or nests deeper than `maxDepth`.
nlohmann::json parseJsonText(std::string_view text, int maxDepth);

} // namespace helpers
