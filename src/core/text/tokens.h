#pragma once

#include <cstddef>
#include <string>

namespace helpers {

// 97 characters: 47 from the token alphabet, ".", 49 more. Seeded from the OS random source.
std::string generateToken();
// 43 characters of base64url: 256 bits from the kernel's random source, for secrets and names
// nobody may guess.
std::string randomSecret();
// Fills `bytes` from the kernel's random source; throws when there is none.
void __fillRandom(unsigned char* bytes, size_t count);

} // namespace helpers
