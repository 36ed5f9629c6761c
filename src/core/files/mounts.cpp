#include "core/files/mounts.h"

#include "core/text/text.h"

#include <filesystem>
#include <mutex>

namespace router {
namespace {
std::mutex mountsLock;
std::map<std::string, std::string> mountedPaths;

// Compared as text, a mount /top would hold /top../x, and its target + "/" + "../x" names a file
// beside the target.
bool holds(const std::string& mount, const std::string& path) {
    if (path.compare(0, mount.size(), mount) != 0) {
        return false;
    }
    // A mount path that ends with "/", as "/" does, ends at a component boundary already.
    return path.size() == mount.size() || (!mount.empty() && mount.back() == '/') ||
           path[mount.size()] == '/';
}

} // namespace

errors::StatusCode mountPath(std::string& path, std::string& target) {
    helpers::normalizePath(path);
    helpers::normalizePath(target);
    if (path.empty()) {
        path = "/";
    }
    if (!std::filesystem::exists(target)) {
        return errors::CE_FS_NOPATHE;
    }
    if (!std::filesystem::is_directory(target)) {
        return errors::CE_FS_NOTADIR;
    }
    std::lock_guard<std::mutex> guard(mountsLock);
    if (!mountedPaths.emplace(path, target).second) {
        return errors::CE_SR_MPINUSE;
    }
    return errors::CE_ST_OK;
}

bool unmountPath(std::string& path) {
    helpers::normalizePath(path);
    if (path.empty()) {
        path = "/";
    }
    std::lock_guard<std::mutex> guard(mountsLock);
    return mountedPaths.erase(path) > 0;
}

std::map<std::string, std::string> getMounts() {
    std::lock_guard<std::mutex> guard(mountsLock);
    return mountedPaths;
}

std::optional<std::pair<std::string, std::string>> __findMount(const std::string& path) {
    std::lock_guard<std::mutex> guard(mountsLock);
    for (const auto& [mount, target] : mountedPaths) {
        if (holds(mount, path)) {
            return std::make_pair(target, path.substr(mount.size()));
        }
    }
    return std::nullopt;
}

void __clearMounts() {
    std::lock_guard<std::mutex> guard(mountsLock);
    mountedPaths.clear();
}

} // namespace router
