#pragma once

#include <string>

// What `corvane --help` and `corvane --version` print.
namespace usage {

std::string helpText();
std::string versionText();

} // namespace usage
