#pragma once

#include <string>

namespace corserver {

// Start-up, main thread: binds the listener and returns the navigation URL.
std::string init();
void startAsync();
bool isInitialized();

} // namespace corserver
