#include "helpers.h"

#include "settings.h"

#include <array>
#include <cerrno>
#include <chrono>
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

// Whether a string needs no escaping and no UTF-8 check: printable ASCII without '"' and '\\',
// as Base64 text always is. Such strings are copied as they are, which the library's
// character-by-character writer makes ten times slower for large values.
bool isPlainAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

void appendString(std::string& out, const std::string& text) {
    if (isPlainAscii(text)) {
        // Room for what usually follows a large value (the closing of its reply), so that the
        // next few characters do not move megabytes again.
        out.reserve(out.size() + text.size() + 64);
        out += '"';
        out += text;
        out += '"';
    } else {
        out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

void appendJson(std::string& out, const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendString(out, it.key());
            out += ':';
            appendJson(out, it.value());
        }
        out += '}';
        break;
    }
    case nlohmann::json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendJson(out, item);
        }
        out += ']';
        break;
    }
    case nlohmann::json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        break;
    default:
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

} // namespace

std::string jsonToString(const nlohmann::json& json) {
    std::string out;
    appendJson(out, json);
    return out;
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
