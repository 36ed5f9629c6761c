#pragma once

#include <cstddef>
#include <string>

namespace helpers {

// Makes room for `size` more bytes after the end of `text` without touching them, and asks the
// system to back a large buffer with large pages: the first touch of fresh memory (a file read
// for a reply, its Base64, the reply's text) otherwise costs a page fault per 4 KiB, which on
// some virtual machines is slower than the copy itself.
void reserveMore(std::string& text, size_t size);
// The system half of reserveMore: a hint for the pages of [data, data + size); no-op for small
// sizes or where the system has no such hint.
void __preferLargePages(char* data, size_t size);

} // namespace helpers
