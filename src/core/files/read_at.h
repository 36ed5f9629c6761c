#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Kept apart from fs.h: its source is compiled as C++23 and must see nothing but the standard
// library and POSIX (see CMakeLists.txt).
namespace fs {

// Any thread. Appends up to `length` bytes read from the open file `fd` at `offset` to `data`,
// without zero-filling them first: fewer only when the file ends sooner. False, with `data` as
// it was, when a read fails.
bool __appendAt(int fd, int64_t offset, size_t length, std::string& data);

} // namespace fs
