#include "helpers/json_text.h"

#include "base64.h"
#include "helpers/buffers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace helpers {
namespace {

// The library's serialiser takes every byte of a string through its UTF-8 decoder, at tens of
// megabytes a second: a file of 100 MiB sent as Base64 spent seconds there. Strings are written
// here instead, a machine word at a time where nothing needs escaping, with the library's exact
// output (its escapes, UTF-8 kept as it is); a string with invalid UTF-8 goes to the library,
// which replaces the bad bytes.

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Whether none of the 8 bytes is a control character, '"', '\\' or a non-ASCII byte.
bool isPlainWord(const char* bytes) {
    uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;
    return ((word & kHighs) | control | hasZero(word ^ (kOnes * '"')) |
            hasZero(word ^ (kOnes * '\\'))) == 0;
}

// The length of the well-formed UTF-8 sequence at `at` (a byte of 0x80 or more); 0 when it is
// not one.
size_t utf8Length(const unsigned char* at, size_t left) {
    unsigned char lead = at[0];
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (left < length || at[1] < low || at[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (at[i] < 0x80 || at[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Appends `text` as a JSON string; false, with `out` as it was, at invalid UTF-8.
bool appendString(std::string& out, const std::string& text) {
    size_t mark = out.size();
    // Room for what usually follows a large string too (the rest of a reply: its id and
    // method), so that it does not move the whole text again.
    reserveMore(out, text.size() + (text.size() > 4096 ? 4096 : 2));
    out += '"';
    const char* bytes = text.data();
    size_t size = text.size();
    size_t copied = 0;
    size_t at = 0;
    while (at < size) {
        while (at + 8 <= size && isPlainWord(bytes + at)) {
            at += 8;
        }
        if (at >= size) {
            break;
        }
        auto c = static_cast<unsigned char>(bytes[at]);
        if (c >= 0x80) {
            size_t length =
                utf8Length(reinterpret_cast<const unsigned char*>(bytes) + at, size - at);
            if (length == 0) {
                out.resize(mark);
                return false;
            }
            at += length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++at;
            continue;
        }
        out.append(bytes + copied, at - copied);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        }
        }
        copied = ++at;
    }
    out.append(bytes + copied, size - copied);
    out += '"';
    return true;
}

void appendValue(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    auto library = [&](const nlohmann::json& item) {
        out += item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    switch (value.type()) {
    case Type::object: {
        out += '{';
        for (auto it = value.cbegin(); it != value.cend(); ++it) {
            if (it != value.cbegin()) {
                out += ',';
            }
            if (!appendString(out, it.key())) {
                library(nlohmann::json(it.key()));
            }
            out += ':';
            appendValue(out, it.value());
        }
        out += '}';
        break;
    }
    case Type::array:
        out += '[';
        for (auto it = value.cbegin(); it != value.cend(); ++it) {
            if (it != value.cbegin()) {
                out += ',';
            }
            appendValue(out, *it);
        }
        out += ']';
        break;
    case Type::string:
        if (!appendString(out, value.get_ref<const std::string&>())) {
            library(value);
        }
        break;
    case Type::binary: {
        // Bytes travel in text as a Base64 string.
        const auto& bytes = value.get_binary();
        reserveMore(out, (bytes.size() + 2) / 3 * 4 + (bytes.size() > 3072 ? 4096 : 2));
        out += '"';
        base64::appendBase64(out, bytes.data(), bytes.size());
        out += '"';
        break;
    }
    default:
        library(value);
    }
}

} // namespace

std::string jsonToString(const nlohmann::json& json) {
    std::string out;
    appendValue(out, json);
    return out;
}

void appendJson(std::string& out, const nlohmann::json& json) {
    appendValue(out, json);
}

} // namespace helpers
