#include "helpers.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>

namespace helpers {

std::vector<std::string> split(const std::string& text, char delimiter, unsigned limit) {
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    while (true) {
        char end = pieces.size() + 1 >= limit ? '\n' : delimiter;
        if (!std::getline(stream, piece, end)) {
            break;
        }
        pieces.push_back(piece);
    }
    return pieces;
}

std::vector<std::string> splitTwo(const std::string& text, char delimiter) {
    return split(text, delimiter, 2);
}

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

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
} // namespace

void urldecode(char* dest, const char* src) {
    while (*src) {
        int high = src[0] == '%' ? hexValue(src[1]) : -1;
        int low = high >= 0 ? hexValue(src[2]) : -1;
        if (low >= 0) {
            *dest++ = static_cast<char>(high * 16 + low);
            src += 3;
        } else {
            *dest++ = *src++;
        }
    }
    *dest = '\0';
}

std::string urldecode(const std::string& src) {
    // Decoding by length rather than NUL so that an encoded %00 cannot cut the text short
    // unseen: it stays in the result for the caller to refuse.
    std::string out;
    out.reserve(src.size());
    for (size_t i = 0; i < src.size();) {
        int high = src[i] == '%' && i + 2 < src.size() ? hexValue(src[i + 1]) : -1;
        int low = high >= 0 ? hexValue(src[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 3;
        } else {
            out += src[i++];
        }
    }
    return out;
}

char* cStrCopy(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

bool hasField(const nlohmann::json& json, const std::string& key) {
    if (!json.is_object()) {
        return false;
    }
    auto it = json.find(key);
    return it != json.end() && !it->is_null();
}

bool hasRequiredFields(const nlohmann::json& json, const std::vector<std::string>& keys) {
    return !missingRequiredField(json, keys).has_value();
}

std::optional<std::string> missingRequiredField(const nlohmann::json& json,
                                                const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        if (!hasField(json, key)) {
            return key;
        }
    }
    return std::nullopt;
}

const std::vector<std::string>& getModes() {
    static const std::vector<std::string> modes{"window", "browser", "cloud", "chrome"};
    return modes;
}

std::string appModeToStr(settings::AppMode mode) {
    const auto& modes = getModes();
    int index = static_cast<int>(mode);
    if (index < 0 || index >= static_cast<int>(modes.size())) {
        return "invalid";
    }
    return modes[static_cast<size_t>(index)];
}

std::string getCurrentTimestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(millis));
    return out;
}

std::string normalizePath(std::string& path) {
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string unNormalizePath(std::string& path) {
    return path;
}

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

void reserveMore(std::string& text, size_t size) {
    size_t needed = text.size() + size;
    if (needed <= text.capacity()) {
        return;
    }
    text.reserve(needed);
    __preferLargePages(text.data(), text.capacity() + 1);
}

bool globalMatch(const std::string& subject, const std::string& pattern) {
    // The regular-expression reading of the pattern ("*" as ".*", "?" as ".", everything else
    // literal), matched without a regular-expression engine: those recurse once per character
    // and overflow the stack on long subjects. Like "." they never match a line break.
    auto wild = [](char c) { return c != '\n' && c != '\r'; };
    size_t s = 0, p = 0;
    size_t starP = std::string::npos, starS = 0;
    while (s < subject.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starS = s;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' ? wild(subject[s]) : pattern[p] == subject[s])) {
            ++p;
            ++s;
        } else if (starP != std::string::npos && wild(subject[starS])) {
            p = starP + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::vector<std::string> tokenizeCommand(const std::string& command) {
    static const std::string metacharacters = std::string(";|&><$`(){}\\\n\r") + '\0';
    // The shell is handed a C string: a NUL byte, even inside quotes, would end the command
    // where the tokens do not.
    if (command.find('\0') != std::string::npos) {
        return {};
    }
    std::vector<std::string> tokens;
    std::string current;
    bool inSingle = false;
    bool inDouble = false;
    for (char c : command) {
        if (inSingle) {
            if (c == '\'') {
                inSingle = false;
            } else {
                current += c;
            }
        } else if (inDouble) {
            if (c == '"') {
                inDouble = false;
            } else if (c == '$' || c == '`' || c == '\\') {
                return {};
            } else {
                current += c;
            }
        } else if (metacharacters.find(c) != std::string::npos) {
            return {};
        } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
            if (!current.empty()) {
                tokens.push_back(std::move(current));
                current.clear();
            }
        } else if (c == '\'') {
            inSingle = true;
        } else if (c == '"') {
            inDouble = true;
        } else {
            current += c;
        }
    }
    if (inSingle || inDouble) {
        return {};
    }
    if (!current.empty()) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

} // namespace helpers
