#include "api/window/renderer.h"

#include <filesystem>
#include <fstream>

namespace window {

std::optional<std::string> __nvidiaDriver(const std::string& sysRoot) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The proprietary kernel module is "nvidia" (nouveau, the free one, has its own name); a card
    // may also name it as its driver before the module's folder is there.
    bool loaded = fs::is_directory(sysRoot + "/module/nvidia", error);
    for (auto entry = fs::directory_iterator(sysRoot + "/class/drm", error);
         !loaded && !error && entry != fs::directory_iterator(); entry.increment(error)) {
        std::error_code linkError;
        fs::path driver = fs::read_symlink(entry->path() / "device" / "driver", linkError);
        loaded = !linkError && driver.filename() == "nvidia";
    }
    if (!loaded) {
        return std::nullopt;
    }
    std::ifstream file(sysRoot + "/module/nvidia/version");
    std::string version;
    std::getline(file, version);
    return version.empty() ? std::string() : "version " + version;
}

} // namespace window
