#pragma once

#include "api/os/paths.h"

#include <string>

namespace os {

bool setEnv(const std::string& name, const std::string& value);
// Hands a URL or path to the desktop's default handler in the background; reports nothing.
void open(const std::string& target);
// Removes the status-bar icon when one exists. Safe to call at any time, and twice.
void cleanupTray();

} // namespace os
