#include "core/text/tokens.h"

#include <cstdint>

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

std::string randomSecret() {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char random[32];
    __fillRandom(random, sizeof random);
    std::string text;
    uint32_t bits = 0;
    int held = 0;
    for (unsigned char byte : random) {
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            text += alphabet[(bits >> held) & 63];
        }
    }
    if (held > 0) {
        text += alphabet[(bits << (6 - held)) & 63];
    }
    return text;
}

} // namespace helpers
