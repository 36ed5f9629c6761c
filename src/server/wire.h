#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What travels on a WebSocket connection: JSON text, or, for a client that asked for them at
// connect time, binary messages that carry bytes raw instead of as Base64.
//
// A binary message: the magic "CVB" and the version 1 (4 bytes), the length N of the header as a
// 32-bit little-endian number (4 bytes), N bytes of header, and then the bytes it carries, up to
// the end of the message. The header is a JSON object: the message as its JSON text would be,
// less the bytes, plus the member "bytes" with the JSON pointer of the member that the bytes
// fill (that member is null or absent in the header; its parent must be an object; it is never
// one of the header's own members "bytes", "bytesAs" and "bytesAt"). Without
// "bytes", no bytes may follow the header. "bytesAs": "text" beside it says that the bytes are
// text (their member is a string in the message's JSON form; the bytes need not be UTF-8).
//
// A client that also asked for its bytes apart gets, in place of the bytes after the header,
// nothing, and the bytes as the next WebSocket message, which holds them and nothing else: a
// page then has them in a buffer of their own without copying them out of the message.
//
// A client that also asked for bytes over HTTP gets, in an answer with bytes of
// parked::kFromSize or more, a header with "bytesAt": the path on this server where one GET
// fetches them (parked.h), and neither bytes after the header nor a message of them.
namespace corserver {

// What a connection sends: text, or a binary message whose `bytes` follow `text` (its magic,
// length and header) without being copied next to it.
struct Outgoing {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    bool binary = false;
    // The answer to a call, not an event: only an answer leaves large bytes at an address, since
    // the bytes of events (an opened file's blocks) are paced by what waits on the connection.
    bool answer = false;
    std::size_t size() const { return (text ? text->size() : 0) + (bytes ? bytes->size() : 0); }
};

namespace wire {

inline constexpr std::string_view kMagic{"CVB\x01", 4};
// The magic, then the header's length.
inline constexpr std::size_t kPrefixSize = 8;
// The deepest nesting of JSON a message may hold: copying and serialising a value recurses once
// per level.
inline constexpr int kMaxNestingDepth = 1000;
// The query parameter of the handshake by which a client asks for binary messages, and the one
// by which it also asks for their bytes apart.
inline constexpr const char* kOptInParameter = "binary=1";
inline constexpr const char* kBytesApartParameter = "bytesApart=1";
inline constexpr const char* kBytesOverHttpParameter = "bytesOverHttp=1";

// Whether the handshake resource (path and query) asks for binary messages.
bool wantsBinary(const std::string& resource);
// Whether it asks for binary messages with their bytes apart (both parameters), and for large
// bytes over HTTP (both parameters).
bool wantsBytesApart(const std::string& resource);
bool wantsBytesOverHttp(const std::string& resource);
// Whether a binary WebSocket message is in the format above rather than JSON (extensions may send
// JSON in binary frames): it begins with the magic, whatever its version.
bool isBinaryMessage(std::string_view message);

// JSON text parsed strictly, deeper than 1000 levels refused like unparsable text (copying and
// serialising a value recurses once per level); a discarded value when it is not JSON.
nlohmann::json parseJson(std::string_view text);

// The message that a binary message carries, its bytes as a binary value at the place that its
// header names. Nothing, and `problem` says why, when the message is malformed: another magic or
// version, a length beyond the message, a header that is not a JSON object, a "bytes" member that
// is not a pointer to a member of an object (or points at one of the header's own members),
// bytes without one, or a "bytesAs" other than "text" or without "bytes". Text bytes are a binary
// value of subtype helpers::kTextBytes. Consumes `message`.
std::optional<nlohmann::json> readBinaryMessage(std::string& message, std::string* problem);

// `message` as a binary message: its first binary value (depth first) travels raw after the
// header; any further one, as Base64 (or a string, for text) in the header.
Outgoing binaryMessage(nlohmann::json message);
// `message` as text, with binary values as Base64.
Outgoing textMessage(const nlohmann::json& message, bool binaryFrame = false);
// The first message to a client whose request for binary messages was accepted: {"binary":1},
// with "bytesApart":true and "bytesOverHttp":true for what it gets besides.
Outgoing welcomeMessage(bool bytesApart = false, bool bytesOverHttp = false);
// A binary message's prefix and header (Outgoing::text) with "bytesAt": `path` in its header.
std::string withBytesAt(const std::string& prefixed, const std::string& path);

// Whether `value` holds a binary value anywhere.
bool hasBytes(const nlohmann::json& value);

} // namespace wire
} // namespace corserver
