#include "core/text/json_text.h"

#include "core/text/base64.h"
#include "core/text/buffers.h"
#include "core/text/text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>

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
bool appendString(std::string& out, std::string_view text) {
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
        const auto& bytes = value.get_binary();
        // Text kept as bytes is a string in JSON text.
        if (bytes.has_subtype() && bytes.subtype() == kTextBytes) {
            std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (!appendString(out, text)) {
                library(nlohmann::json(std::string(text)));
            }
            break;
        }
        // Other bytes travel in text as a Base64 string.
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

// Reads one value at a time from the text; any error ends the parse.
class Reader {
public:
    Reader(std::string_view text, int maxDepth)
        : at_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth) {}

    nlohmann::json document() {
        nlohmann::json result;
        skipSpace();
        if (!value(result, 0) || !rest()) {
            return nlohmann::json(nlohmann::json::value_t::discarded);
        }
        return result;
    }

    bool members(const std::function<MemberSlot(std::string_view)>& slotFor) {
        skipSpace();
        if (at_ == end_ || *at_ != '{' || maxDepth_ < 1) {
            return false;
        }
        ++at_;
        skipSpace();
        if (at_ != end_ && *at_ == '}') {
            ++at_;
            return rest();
        }
        std::string key;
        for (;;) {
            key.clear();
            if (!memberName(key)) {
                return false;
            }
            MemberSlot slot = slotFor(key);
            if (slot.text && at_ != end_ && *at_ == '"') {
                slot.text->clear();
                if (!string(*slot.text)) {
                    return false;
                }
                if (slot.isText) {
                    *slot.isText = true;
                }
            } else {
                nlohmann::json member;
                if (!value(member, 1)) {
                    return false;
                }
                if (slot.isText) {
                    *slot.isText = false;
                }
                if (slot.value) {
                    *slot.value = std::move(member);
                }
            }
            switch (afterMember()) {
            case More::last:
                return rest();
            case More::broken:
                return false;
            case More::another:
                break;
            }
        }
    }

private:
    const char* at_;
    const char* end_;
    int maxDepth_;

    // Only whitespace after the value.
    bool rest() {
        skipSpace();
        return at_ == end_;
    }

    void skipSpace() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) {
            ++at_;
        }
    }

    bool literal(const char* word, std::size_t length) {
        if (static_cast<std::size_t>(end_ - at_) < length || std::memcmp(at_, word, length) != 0) {
            return false;
        }
        at_ += length;
        return true;
    }

    bool value(nlohmann::json& out, int depth) {
        if (at_ == end_) {
            return false;
        }
        switch (*at_) {
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
        case '"': {
            std::string text;
            if (!string(text)) {
                return false;
            }
            out = std::move(text);
            return true;
        }
        case 't':
            out = true;
            return literal("true", 4);
        case 'f':
            out = false;
            return literal("false", 5);
        case 'n':
            out = nullptr;
            return literal("null", 4);
        default:
            return number(out);
        }
    }

    bool object(nlohmann::json& out, int depth) {
        if (depth > maxDepth_) {
            return false;
        }
        ++at_;
        out = nlohmann::json(nlohmann::json::value_t::object);
        auto& members = *out.get_ptr<nlohmann::json::object_t*>();
        skipSpace();
        if (at_ != end_ && *at_ == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            std::string key;
            if (!memberName(key)) {
                return false;
            }
            nlohmann::json member;
            if (!value(member, depth)) {
                return false;
            }
            members[std::move(key)] = std::move(member);
            switch (afterMember()) {
            case More::last:
                return true;
            case More::broken:
                return false;
            case More::another:
                break;
            }
        }
    }

    // A member's name and its colon, and the space around them.
    bool memberName(std::string& name) {
        if (at_ == end_ || *at_ != '"' || !string(name)) {
            return false;
        }
        skipSpace();
        if (at_ == end_ || *at_ != ':') {
            return false;
        }
        ++at_;
        skipSpace();
        return true;
    }

    enum class More { another, last, broken };

    // What follows an object's member: a comma and another member, or the object's end.
    More afterMember() {
        skipSpace();
        if (at_ == end_) {
            return More::broken;
        }
        if (*at_ == '}') {
            ++at_;
            return More::last;
        }
        if (*at_ != ',') {
            return More::broken;
        }
        ++at_;
        skipSpace();
        return More::another;
    }

    bool array(nlohmann::json& out, int depth) {
        if (depth > maxDepth_) {
            return false;
        }
        ++at_;
        out = nlohmann::json(nlohmann::json::value_t::array);
        auto& elements = *out.get_ptr<nlohmann::json::array_t*>();
        skipSpace();
        if (at_ != end_ && *at_ == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            elements.emplace_back();
            if (!value(elements.back(), depth)) {
                return false;
            }
            skipSpace();
            if (at_ == end_) {
                return false;
            }
            if (*at_ == ']') {
                ++at_;
                return true;
            }
            if (*at_ != ',') {
                return false;
            }
            ++at_;
            skipSpace();
        }
    }

    // Four hex digits after "\u"; -1 when they are not.
    long codeUnit() {
        if (end_ - at_ < 4) {
            return -1;
        }
        long unit = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hexValue(at_[i]);
            if (digit < 0) {
                return -1;
            }
            unit = unit * 16 + digit;
        }
        at_ += 4;
        return unit;
    }

    static void appendUtf8(std::string& out, unsigned long point) {
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }

    // The bytes of one well-formed UTF-8 character that starts at at_ (RFC 3629: no overlong
    // forms, no surrogates, nothing past U+10FFFF); 0 when it is not one.
    std::size_t characterLength() const {
        auto byte = [&](std::ptrdiff_t i) -> unsigned {
            return at_ + i < end_ ? static_cast<unsigned char>(at_[i]) : 0x100;
        };
        auto tail = [&](std::ptrdiff_t i, unsigned low = 0x80, unsigned high = 0xBF) {
            unsigned b = byte(i);
            return b >= low && b <= high;
        };
        unsigned lead = byte(0);
        if (lead >= 0xC2 && lead <= 0xDF) {
            return tail(1) ? 2 : 0;
        }
        if (lead == 0xE0) {
            return tail(1, 0xA0) && tail(2) ? 3 : 0;
        }
        if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            return tail(1) && tail(2) ? 3 : 0;
        }
        if (lead == 0xED) {
            return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
        }
        if (lead == 0xF0) {
            return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
        }
        if (lead >= 0xF1 && lead <= 0xF3) {
            return tail(1) && tail(2) && tail(3) ? 4 : 0;
        }
        if (lead == 0xF4) {
            return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
        }
        return 0;
    }

    // A string from its opening quote, the quotes left out and the escapes decoded.
    bool string(std::string& out) {
        ++at_;
        for (;;) {
            const char* run = at_;
            while (end_ - at_ >= 8 && isPlainWord(at_)) {
                at_ += 8;
            }
            while (at_ != end_) {
                auto c = static_cast<unsigned char>(*at_);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
                    break;
                }
                ++at_;
            }
            out.append(run, static_cast<std::size_t>(at_ - run));
            if (at_ == end_) {
                return false;
            }
            auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c >= 0x80) {
                std::size_t length = characterLength();
                if (length == 0) {
                    return false;
                }
                out.append(at_, length);
                at_ += length;
                continue;
            }
            // A backslash.
            if (end_ - at_ < 2) {
                return false;
            }
            char escaped = at_[1];
            at_ += 2;
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                out += escaped;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                long unit = codeUnit();
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
                    return false;
                }
                unsigned long point = static_cast<unsigned long>(unit);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') {
                        return false;
                    }
                    at_ += 2;
                    long low = codeUnit();
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    point = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                            (static_cast<unsigned long>(low) - 0xDC00);
                }
                appendUtf8(out, point);
                break;
            }
            default:
                return false;
            }
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(nlohmann::json& out) {
        const char* start = at_;
        bool negative = at_ != end_ && *at_ == '-';
        if (negative) {
            ++at_;
        }
        if (at_ == end_ || !isDigit(*at_)) {
            return false;
        }
        const char* digits = at_;
        if (*at_ == '0') {
            ++at_;
        } else {
            while (at_ != end_ && isDigit(*at_)) {
                ++at_;
            }
        }
        const char* digitsEnd = at_;
        bool integer = true;
        if (at_ != end_ && *at_ == '.') {
            integer = false;
            ++at_;
            if (at_ == end_ || !isDigit(*at_)) {
                return false;
            }
            while (at_ != end_ && isDigit(*at_)) {
                ++at_;
            }
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            integer = false;
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) {
                ++at_;
            }
            if (at_ == end_ || !isDigit(*at_)) {
                return false;
            }
            while (at_ != end_ && isDigit(*at_)) {
                ++at_;
            }
        }
        if (integer) {
            uint64_t magnitude = 0;
            bool fits = true;
            for (const char* d = digits; d != digitsEnd && fits; ++d) {
                auto digit = static_cast<uint64_t>(*d - '0');
                fits = magnitude <= (UINT64_MAX - digit) / 10;
                magnitude = magnitude * 10 + digit;
            }
            if (fits && !negative) {
                out = magnitude;
                return true;
            }
            if (fits && magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
                out = magnitude == 0
                          ? int64_t{0}
                          : static_cast<int64_t>(-static_cast<int64_t>(magnitude - 1) - 1);
                return true;
            }
        }
        // The C locale's decimal point, whatever the process's locale is.
        static locale_t plain = ::newlocale(LC_ALL_MASK, "C", nullptr);
        std::string token(start, static_cast<std::size_t>(at_ - start));
        double number = ::strtod_l(token.c_str(), nullptr, plain);
        // A number beyond a double's range is refused, not read as infinity.
        if (!std::isfinite(number)) {
            return false;
        }
        out = number;
        return true;
    }
};

} // namespace

std::string jsonToString(const nlohmann::json& json) {
    std::string out;
    appendValue(out, json);
    return out;
}

void appendJson(std::string& out, const nlohmann::json& json) {
    appendValue(out, json);
}

bool parseJsonMembers(std::string_view text, int maxDepth,
                      const std::function<MemberSlot(std::string_view key)>& slotFor) {
    return Reader(text, maxDepth).members(slotFor);
}

void appendJsonString(std::string& out, std::string_view text) {
    if (!appendString(out, text)) {
        out += nlohmann::json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

nlohmann::json parseJsonText(std::string_view text, int maxDepth) {
    return Reader(text, maxDepth).document();
}

} // namespace helpers
