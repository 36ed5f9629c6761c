#pragma once

#include <cstddef>
#include <string>

// Binary content crosses the JSON boundary of the native API as standard Base64.
namespace base64 {

const std::string& get_base64_chars();

// Standard alphabet with "=" padding, no line breaks.
std::string to_base64(const std::string& bytes);
// to_base64 of `size` bytes at `bytes`, appended to `out`.
void appendBase64(std::string& out, const void* bytes, size_t size);

// Padding is optional and "=" is skipped wherever it stands; any other character outside the
// alphabet (white space, "-", "_") makes the whole result empty.
std::string from_base64(const std::string& text);

} // namespace base64
