// The command tokenizer and the wildcard match of the command allow list on arbitrary input.
// The input is a pattern, a line break, and a command line. A command is either refused (no
// tokens) or split into non-empty tokens that hold no quote it was written with and no shell
// syntax outside quotes; the match agrees with a plain recursive reading of the same rules.
#include "helpers.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// "*" any run, "?" one character, both stopping at line breaks; everything else literal.
bool referenceMatch(const char* subject, const char* subjectEnd, const char* pattern,
                    const char* patternEnd) {
    if (pattern == patternEnd) {
        return subject == subjectEnd;
    }
    if (*pattern == '*') {
        for (const char* s = subject;; ++s) {
            if (referenceMatch(s, subjectEnd, pattern + 1, patternEnd)) {
                return true;
            }
            if (s == subjectEnd || *s == '\n' || *s == '\r') {
                return false;
            }
        }
    }
    if (subject == subjectEnd) {
        return false;
    }
    bool one = *pattern == '?' ? (*subject != '\n' && *subject != '\r') : *pattern == *subject;
    return one && referenceMatch(subject + 1, subjectEnd, pattern + 1, patternEnd);
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    std::string pattern = newline == std::string::npos ? "" : input.substr(0, newline);
    std::string command = newline == std::string::npos ? input : input.substr(newline + 1);

    auto tokens = helpers::tokenizeCommand(command);
    bool quoted = command.find_first_of("'\"") != std::string::npos;
    for (const auto& token : tokens) {
        check(!token.empty());
        check(token.find('\0') == std::string::npos);
        if (!quoted) {
            // Unquoted text reaches a token only when it is free of shell syntax and blanks.
            check(token.find_first_of(";|&><$`(){}\\\n\r \t") == std::string::npos);
        }
    }
    if (command.find('\0') != std::string::npos) {
        check(tokens.empty());
    }

    // The recursion of the reference is exponential in the number of stars: short inputs only.
    if (pattern.size() <= 24 && command.size() <= 64) {
        bool fast = helpers::globalMatch(command, pattern);
        bool slow = referenceMatch(command.data(), command.data() + command.size(), pattern.data(),
                                   pattern.data() + pattern.size());
        check(fast == slow);
    }
    if (!tokens.empty()) {
        helpers::globalMatch(tokens.front(), pattern);
    }
    return 0;
}
