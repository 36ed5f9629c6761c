#pragma once

#include <string>
#include <vector>

// Text and paths.
namespace helpers {

// Pieces of `text` between `delimiter`s. After `limit - 1` pieces the rest is read line by line.
std::vector<std::string> split(const std::string& text, char delimiter, unsigned limit = ~0u);
std::vector<std::string> splitTwo(const std::string& text, char delimiter);

// The value of a hexadecimal digit (either case); -1 when `c` is none.
int hexValue(char c);

// Decodes %XX escapes only ("+" stays). `dest` must hold strlen(src) + 1 bytes.
void urldecode(char* dest, const char* src);
std::string urldecode(const std::string& src);
char* cStrCopy(const std::string& text);

// Removes one trailing "/" from paths longer than one character, in place.
std::string normalizePath(std::string& path);
std::string unNormalizePath(std::string& path);

} // namespace helpers
