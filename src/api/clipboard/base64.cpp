/*
 * Converts byte strings to base64 text and back through lookup tables that are built on first use
 * and only read afterwards. Encoding takes three bytes at a time and writes them as two 12-bit
 * halves, each looked up as a pair of characters. Decoding maps each character to its 6-bit value,
 * or to a negative mark for padding and for characters outside the alphabet, and gathers four of
 * them into three bytes.
 */
#include "base64.h"

#include <array>
#include <cstdint>

namespace base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both marks must stay negative: the decoder's fast path tells them from the values 0 to 63 by the
// sign alone.
constexpr int8_t kPad = -2;
constexpr int8_t kForeign = -1;

// Two output characters for every 12-bit input value: half the table look-ups of the
// character-by-character form.
const std::array<uint16_t, 4096>& pairTable() {
    static const std::array<uint16_t, 4096> table = [] {
        std::array<uint16_t, 4096> t{};
        for (unsigned i = 0; i < 4096; ++i) {
            auto first = static_cast<unsigned char>(kAlphabet[i >> 6]);
            auto second = static_cast<unsigned char>(kAlphabet[i & 63]);
            // Stored in memory order: first character at the lower address.
            t[i] = static_cast<uint16_t>(first | (second << 8));
        }
        return t;
    }();
    return table;
}

const std::array<int8_t, 256>& decodeTable() {
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t{};
        t.fill(kForeign);
        for (int i = 0; i < 64; ++i) {
            t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
        }
        t['='] = kPad;
        return t;
    }();
    return table;
}

// Takes the low byte first, matching how the table packs a pair, so the result does not depend on
// the machine's byte order. `value` must be below 4096.
inline void putPair(char* out, unsigned value, const std::array<uint16_t, 4096>& table) {
    uint16_t pair = table[value];
    out[0] = static_cast<char>(pair & 0xFF);
    out[1] = static_cast<char>(pair >> 8);
}

} // namespace

const std::string& get_base64_chars() {
    static const std::string chars = kAlphabet;
    return chars;
}

std::string to_base64(const std::string& bytes) {
    const auto& table = pairTable();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    // Rounded up to whole groups and filled with '=', so the tail below overwrites only the
    // characters that carry data: one byte gives 4 characters, the last two left as padding.
    std::string out((n + 2) / 3 * 4, '=');
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        // For "Man" the group is 0x4D616E: the upper half 0x4D6 gives "TW", the lower half 0x16E
        // gives "Fu".
        unsigned group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        putPair(o, group >> 12, table);
        putPair(o + 2, group & 0xFFF, table);
    }
    if (n - i == 1) {
        unsigned group = in[i] << 16;
        putPair(o, group >> 12, table);
    } else if (n - i == 2) {
        unsigned group = (in[i] << 16) | (in[i + 1] << 8);
        putPair(o, group >> 12, table);
        o[2] = kAlphabet[(group >> 6) & 63];
    }
    return out;
}

std::string from_base64(const std::string& text) {
    const auto& table = decodeTable();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    // Room for the worst case: three bytes for each full group, and at most two from an incomplete
    // one. The surplus is cut off at the end.
    std::string out(n / 4 * 3 + 3, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    unsigned group = 0;
    unsigned position = 0;
    size_t i = 0;
    while (i < n) {
        // Fast path: four alphabet characters at the start of a group.
        if (position == 0 && i + 4 <= n) {
            int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
            // A single negative entry makes the whole OR negative, which sends the group to the
            // step-by-step path below.
            if ((a | b | c | d) >= 0) {
                unsigned value = (a << 18) | (b << 12) | (c << 6) | d;
                o[0] = static_cast<unsigned char>(value >> 16);
                o[1] = static_cast<unsigned char>(value >> 8);
                o[2] = static_cast<unsigned char>(value);
                o += 3;
                i += 4;
                continue;
            }
        }
        int v = table[in[i++]];
        if (v == kForeign) {
            // One foreign character, a line break included, discards everything decoded so far;
            // the caller gets the same empty string as for empty input.
            return {};
        }
        // Padding takes up a position but writes no byte. Input without padding works too: "QQ"
        // writes 0x41 at its second character.
        if (v != kPad) {
            group |= static_cast<unsigned>(v) << (18 - 6 * position);
            if (position == 1) {
                *o++ = static_cast<unsigned char>(group >> 16);
            } else if (position == 2) {
                *o++ = static_cast<unsigned char>(group >> 8);
            } else if (position == 3) {
                *o++ = static_cast<unsigned char>(group);
            }
        }
        if (++position == 4) {
            position = 0;
            group = 0;
        }
    }
    out.resize(static_cast<size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
    return out;
}

} // namespace base64
