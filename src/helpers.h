#pragma once

#include "app_mode.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace helpers {

// Pieces of `text` between `delimiter`s. After `limit - 1` pieces the rest is read line by line.
std::vector<std::string> split(const std::string& text, char delimiter, unsigned limit = ~0u);
std::vector<std::string> splitTwo(const std::string& text, char delimiter);

// 97 characters: 47 from the token alphabet, ".", 49 more. Seeded from the OS random source.
std::string generateToken();
// Fills `bytes` from the kernel's random source; throws when there is none.
void __fillRandom(unsigned char* bytes, size_t count);

// Decodes %XX escapes only ("+" stays). `dest` must hold strlen(src) + 1 bytes.
void urldecode(char* dest, const char* src);
std::string urldecode(const std::string& src);
char* cStrCopy(const std::string& text);

bool hasField(const nlohmann::json& json, const std::string& key);
bool hasRequiredFields(const nlohmann::json& json, const std::vector<std::string>& keys);
std::optional<std::string> missingRequiredField(const nlohmann::json& json,
                                                const std::vector<std::string>& keys);

const std::vector<std::string>& getModes();
std::string appModeToStr(settings::AppMode mode);

// UTC, "2024-05-01T09:03:07.045Z".
std::string getCurrentTimestamp();

// Removes one trailing "/" from paths longer than one character, in place.
std::string normalizePath(std::string& path);
std::string unNormalizePath(std::string& path);

// Compact, UTF-8 kept as is, invalid UTF-8 replaced by U+FFFD.
std::string jsonToString(const nlohmann::json& json);
// jsonToString, appended to `out`.
void appendJson(std::string& out, const nlohmann::json& json);

// Makes room for `size` more bytes after the end of `text` without touching them, and asks the
// system to back a large buffer with large pages: the first touch of fresh memory (a file read
// for a reply, its Base64, the reply's text) otherwise costs a page fault per 4 KiB, which on
// some virtual machines is slower than the copy itself.
void reserveMore(std::string& text, size_t size);
// The system half of reserveMore: a hint for the pages of [data, data + size); no-op for small
// sizes or where the system has no such hint.
void __preferLargePages(char* data, size_t size);

// Whole-subject match of a wildcard pattern ("*" any run, "?" one character).
bool globalMatch(const std::string& subject, const std::string& pattern);

// Splits a command line as the shell would; an empty list when the shell could do more than run
// one program (metacharacters outside quotes, expansions inside double quotes, open quotes).
std::vector<std::string> tokenizeCommand(const std::string& command);

} // namespace helpers
