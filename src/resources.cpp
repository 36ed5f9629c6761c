#include "resources.h"

#include "settings.h"

namespace resources {
namespace {
ResourceMode mode = ResourceModeEmbedded;
} // namespace

void setMode(ResourceMode value) {
    mode = value;
}

bool init() {
    // Bundles are not read yet: every application runs from its directory.
    mode = ResourceModeDir;
    return false;
}

fs::FileReaderResult getFile(const std::string& path, const fs::FileReaderOptions& window) {
    return fs::readFile(settings::joinAppPath(path), window);
}

bool extractFile(const std::string& path, const std::string& destination) {
    auto file = getFile(path);
    return file.status == errors::CE_ST_OK && fs::writeFile({destination, file.data, false});
}

nlohmann::json getFileTree() {
    return nullptr;
}

std::string getModeString() {
    switch (mode) {
    case ResourceModeDir:
        return "directory";
    case ResourceModeBundle:
        return "bundle";
    default:
        return "embedded";
    }
}

bool isDirMode() {
    return mode == ResourceModeDir;
}
bool isBundleMode() {
    return mode == ResourceModeBundle;
}
bool isEmbeddedMode() {
    return mode == ResourceModeEmbedded;
}

} // namespace resources
