#include "core/text/base64.h"

#include "core/text/buffers.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace base64 {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the wide stores below put characters in little-endian memory order");

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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

// The 12 bits of two alphabet characters read as one little-endian 16-bit unit, or -1 when
// either is not an alphabet character: half the look-ups of the fast decoding path.
const std::array<int16_t, 65536>& pairDecodeTable();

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

const std::array<int16_t, 65536>& pairDecodeTable() {
    static const std::array<int16_t, 65536> table = [] {
        const auto& single = decodeTable();
        std::array<int16_t, 65536> t{};
        for (unsigned unit = 0; unit < 65536; ++unit) {
            int first = single[unit & 0xFF];
            int second = single[unit >> 8];
            t[unit] = first >= 0 && second >= 0 ? static_cast<int16_t>((first << 6) | second)
                                                : static_cast<int16_t>(-1);
        }
        return t;
    }();
    return table;
}

inline void putPair(char* out, unsigned value, const std::array<uint16_t, 4096>& table) {
    uint16_t pair = table[value];
    out[0] = static_cast<char>(pair & 0xFF);
    out[1] = static_cast<char>(pair >> 8);
}

inline uint16_t unitAt(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

const std::string& get_base64_chars() {
    static const std::string chars = kAlphabet;
    return chars;
}

std::string to_base64(const std::string& bytes) {
    std::string out;
    appendBase64(out, bytes.data(), bytes.size());
    return out;
}

void appendBase64(std::string& out, const void* bytes, size_t size) {
    const auto& table = pairTable();
    const auto* in = static_cast<const unsigned char*>(bytes);
    size_t n = size;
    size_t start = out.size();
    helpers::reserveMore(out, (n + 2) / 3 * 4);
    out.resize(start + (n + 2) / 3 * 4, '=');
    char* o = out.data() + start;
    size_t i = 0;
    // Six bytes to eight characters per step, read as one big-endian 48-bit number.
    for (; i + 6 <= n; i += 6, o += 8) {
        uint64_t bits = (uint64_t{in[i]} << 40) | (uint64_t{in[i + 1]} << 32) |
                        (uint64_t{in[i + 2]} << 24) | (uint64_t{in[i + 3]} << 16) |
                        (uint64_t{in[i + 4]} << 8) | uint64_t{in[i + 5]};
        uint64_t chars =
            uint64_t{table[(bits >> 36) & 0xFFF]} | (uint64_t{table[(bits >> 24) & 0xFFF]} << 16) |
            (uint64_t{table[(bits >> 12) & 0xFFF]} << 32) | (uint64_t{table[bits & 0xFFF]} << 48);
        // The table holds each pair in memory order on this little-endian machine.
        std::memcpy(o, &chars, 8);
    }
    for (; i + 3 <= n; i += 3, o += 4) {
        unsigned group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        // Four characters in one store; the table holds them in memory order.
        uint16_t first = table[group >> 12];
        uint16_t second = table[group & 0xFFF];
        char quad[4] = {static_cast<char>(first & 0xFF), static_cast<char>(first >> 8),
                        static_cast<char>(second & 0xFF), static_cast<char>(second >> 8)};
        std::memcpy(o, quad, 4);
    }
    if (n - i == 1) {
        unsigned group = in[i] << 16;
        putPair(o, group >> 12, table);
    } else if (n - i == 2) {
        unsigned group = (in[i] << 16) | (in[i + 1] << 8);
        putPair(o, group >> 12, table);
        o[2] = kAlphabet[(group >> 6) & 63];
    }
}

std::string from_base64(const std::string& text) {
    const auto& table = decodeTable();
    const auto& pairs = pairDecodeTable();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    std::string out(n / 4 * 3 + 3, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    unsigned group = 0;
    unsigned position = 0;
    size_t i = 0;
    while (i < n) {
        // Fast path: four alphabet characters at the start of a group.
        if (position == 0 && i + 4 <= n) {
            int high = pairs[unitAt(in + i)];
            int low = pairs[unitAt(in + i + 2)];
            if ((high | low) >= 0) {
                unsigned value = (static_cast<unsigned>(high) << 12) | static_cast<unsigned>(low);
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
            return {};
        }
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
