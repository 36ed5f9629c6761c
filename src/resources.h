#pragma once

#include "api/fs/fs.h"

#include <nlohmann/json.hpp>
#include <string>

// The application's own files: a `resources.cor` bundle beside the executable, the same image
// injected into the executable, or plain files in the application directory.
namespace resources {

enum ResourceMode : int32_t {
    ResourceModeDir = 0,
    ResourceModeBundle = 1,
    ResourceModeEmbedded = 2,
};

// Start-up, main thread, before init.
void setMode(ResourceMode mode);
// Start-up, main thread, once: embedded, then bundle, then directory. True when a tree loaded.
bool init();

// Any thread after init.
fs::FileReaderResult getFile(const std::string& path, const fs::FileReaderOptions& window = {});
bool extractFile(const std::string& path, const std::string& destination);
nlohmann::json getFileTree();
std::string getModeString();
bool isDirMode();
bool isBundleMode();
bool isEmbeddedMode();

} // namespace resources
