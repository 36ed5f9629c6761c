#include "core/text/tokens.h"

namespace helpers {

std::string generateToken() {
    static const std::string alphabet =
        "-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The token is a secret: every character comes straight from the kernel's random source
    // (the low six bits of a random byte pick uniformly from 64), not from a generator whose
    // state could be worked out from what it has produced.
    unsigned char bytes[96];
    __fillRandom(bytes, sizeof bytes);
    std::string token;
    token.reserve(97);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 47) {
            token += '.';
        }
        token += alphabet[bytes[i] & 63];
    }
    return token;
}

} // namespace helpers
