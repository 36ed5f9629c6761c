#pragma once

#include <string>

namespace settings {

// Any thread. The client globals script (`var CV_OS='Linux';...`), built afresh on every call
// from the configuration and the state of every module it reports.
std::string getGlobalVars();

} // namespace settings
