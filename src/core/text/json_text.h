#pragma once

#include <cstdint>
#include <functional>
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

// Where parseJsonMembers puts a member, chosen by its key: a string's text in `text` (and
// `isText` true; a value of another type sets it false), any value in `value`. A member with
// neither is read and dropped.
struct MemberSlot {
    std::string* text = nullptr;
    bool* isText = nullptr;
    nlohmann::json* value = nullptr;
};

// Strict JSON text that is one object, read as parseJsonText reads it, without building the
// object: each member goes where `slotFor` says, in the order of the text, so a later duplicate
// key replaces an earlier one. The object is the first of `maxDepth` levels. False when the text
// is not JSON, not an object, or nests deeper; the slots may then hold part of it.
bool parseJsonMembers(std::string_view text, int maxDepth,
                      const std::function<MemberSlot(std::string_view key)>& slotFor);

// `text` as a JSON string, appended to `out` (invalid UTF-8 replaced by U+FFFD).
void appendJsonString(std::string& out, std::string_view text);

} // namespace helpers
