#pragma once

#include <string>

namespace os {

bool setEnv(const std::string& name, const std::string& value);
// Removes the status-bar icon when one exists. Safe to call at any time, and twice.
void cleanupTray();

} // namespace os
