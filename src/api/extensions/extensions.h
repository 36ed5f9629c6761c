#pragma once

#include <string>

namespace extensions {

// Records an extension id as loaded, so that its connection is admitted.
void loadOne(const std::string& id);
// Any thread: exact, case-sensitive.
bool isLoaded(const std::string& id);
bool isInitialized();
// Start-up, main thread: starts the configured extensions.
void init();

} // namespace extensions
