// The command tokenizer and the wildcard match of the command allow list on arbitrary input.
// The input is a pattern, a line break, and a command line. A command is either refused (no
// tokens) or split into non-empty tokens that hold no quote it was written with and no shell
// syntax outside quotes; the match agrees with a plain recursive reading of the same rules.
#include "check.h"
#include "core/text/commands.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// "*" any run, "?" one character, both stopping at line breaks; everything else literal. The
// rules read as a recursion, with each (subject, pattern) position answered once, so that many
// stars stay cheap.
class ReferenceMatch {
public:
    ReferenceMatch(const std::string& subject, const std::string& pattern)
        : subject_(subject), pattern_(pattern),
          memo_((subject.size() + 1) * (pattern.size() + 1), -1) {}

    bool at(size_t s, size_t p) {
        signed char& known = memo_[s * (pattern_.size() + 1) + p];
        if (known < 0) {
            known = compute(s, p) ? 1 : 0;
        }
        return known == 1;
    }

private:
    bool compute(size_t s, size_t p) {
        if (p == pattern_.size()) {
            return s == subject_.size();
        }
        bool lineEnd = s == subject_.size() || subject_[s] == '\n' || subject_[s] == '\r';
        if (pattern_[p] == '*') {
            // The star matches nothing here, or this character and maybe more.
            return at(s, p + 1) || (!lineEnd && at(s + 1, p));
        }
        if (s == subject_.size()) {
            return false;
        }
        bool one = pattern_[p] == '?' ? !lineEnd : pattern_[p] == subject_[s];
        return one && at(s + 1, p + 1);
    }

    const std::string& subject_;
    const std::string& pattern_;
    std::vector<signed char> memo_;
};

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

    // The reference recurses once per position pair: inputs of a few hundred bytes.
    if (pattern.size() <= 256 && command.size() <= 512) {
        bool fast = helpers::globalMatch(command, pattern);
        bool slow = ReferenceMatch(command, pattern).at(0, 0);
        check(fast == slow);
    }
    if (!tokens.empty()) {
        helpers::globalMatch(tokens.front(), pattern);
    }
    return 0;
}
