#pragma once

#include <string>
#include <vector>

// What the command allow list rests on.
namespace helpers {

// Whole-subject match of a wildcard pattern ("*" any run, "?" one character).
bool globalMatch(const std::string& subject, const std::string& pattern);

// Splits a command line as the shell would; an empty list when the shell could do more than run
// one program (metacharacters outside quotes, expansions inside double quotes, open quotes).
std::vector<std::string> tokenizeCommand(const std::string& command);

} // namespace helpers
