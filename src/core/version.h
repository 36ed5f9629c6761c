#pragma once

namespace version {

// The runtime's version and the source revision (40 hexadecimal digits) it was built from.
extern const char* const kVersion;
extern const char* const kCommit;

} // namespace version
