#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Bytes that a binary message leaves at an address of the server instead of carrying them, for
// a client that asked for them over HTTP: a page then fetches them as fast as any file, where a
// browser's WebSocket takes a large message at a fraction of that speed. Each address is
// unguessable, answers one GET, and is forgotten once fetched, when the connection that left it
// ends, or when nobody fetched it in time. Bytes count against the bounds below from the moment
// they are left until the fetch has handed its last byte to the kernel or its connection ended:
// a client that fetches and then reads slowly, or never, holds no more than they allow.
namespace corserver::parked {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// The path the addresses start with: "/__corvane_bytes/" and 43 characters of 256 random bits.
inline constexpr std::string_view kPathPrefix = "/__corvane_bytes/";
// Bytes from this size on are left at an address; fewer travel in the message.
inline constexpr std::size_t kFromSize = 1u << 20;
// An address nobody fetched is forgotten after this long.
inline constexpr std::chrono::seconds kKeptFor{60};
// The bytes held for the fetches of one connection's answers, and for all connections together:
// beyond either, a message carries its bytes as before.
inline constexpr std::size_t kMaxHeldPerConnection = 256u << 20;
inline constexpr std::size_t kMaxHeld = 512u << 20;

// Any thread. Leaves `bytes` at a fresh address for `owner` (a connection) and returns its path;
// empty when that would hold more than kMaxHeldPerConnection for `owner` or kMaxHeld in all.
std::string leave(const void* owner, Bytes bytes);
// Any thread. The bytes at the address `path`, which is then forgotten; null when it is unknown,
// already fetched or forgotten. They count against the bounds until the last copy of the
// pointer returned is let go.
Bytes take(std::string_view path);
// Any thread. Forgets every address `owner` left (its connection has ended); the bytes of its
// fetches still under way count until those end.
void forget(const void* owner);

// Tests only: the addresses kept.
std::size_t __count();

} // namespace corserver::parked
