#include "core/text/commands.h"

namespace helpers {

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
