#include "core/text/text.h"

#include <cstring>
#include <sstream>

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

std::string normalizePath(std::string& path) {
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string unNormalizePath(std::string& path) {
    return path;
}

} // namespace helpers
