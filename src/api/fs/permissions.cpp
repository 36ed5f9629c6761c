// Permission bits and ownership of files and directories.
#include "api/fs/api.h"
#include "core/files/files.h"
#include "kit/kit.h"

#include <utility>

namespace fs::controllers {
namespace {

// Each named flag and its bits, in the order the mask is built: `all` first, then the groups,
// then the single bits.
const std::pair<const char*, unsigned> kFlags[] = {
    {"all", 0777},        {"ownerAll", 0700},   {"groupAll", 0070},   {"othersAll", 0007},
    {"ownerRead", 0400},  {"ownerWrite", 0200}, {"ownerExec", 0100},  {"groupRead", 0040},
    {"groupWrite", 0020}, {"groupExec", 0010},  {"othersRead", 0004}, {"othersWrite", 0002},
    {"othersExec", 0001},
};

} // namespace

json getPermissions(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    ResolvedPath held;
    if (auto refused = kit::reachInScope(path, permission::read, Reach::examine, held)) {
        return *refused;
    }
    FileStats stats = fs::getStats(held.path);
    auto bits = stats.status == errors::CE_ST_OK ? fs::getPermissions(held.path) : std::nullopt;
    if (!bits) {
        return kit::failure(errors::CE_FS_NOPATHE, path);
    }
    json flags = json::object();
    for (const auto& [name, mask] : kFlags) {
        flags[name] = (*bits & mask) == mask;
    }
    return kit::success(std::move(flags));
}

json setPermissions(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    ResolvedPath held;
    if (auto refused = kit::reachInScope(path, permission::write, Reach::examine, held)) {
        return *refused;
    }
    unsigned mask = 0;
    for (const auto& [name, bits] : kFlags) {
        if (kit::optional<bool>(input, name, false)) {
            mask |= bits;
        }
    }
    auto mode = kit::optional<std::string>(input, "mode", "REPLACE");
    PermissionsChange change = mode == "ADD"      ? PermissionsChange::add
                               : mode == "REMOVE" ? PermissionsChange::remove
                                                  : PermissionsChange::replace;
    if (!fs::setPermissions(held.path, mask, change)) {
        return kit::failure(errors::CE_FS_UNLSTPR, path);
    }
    return kit::success(mask);
}

json access(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    auto mode = kit::optional<int64_t>(input, "mode", 0);
    ResolvedPath held;
    if (auto refused = kit::reachInScope(path, permission::read, Reach::examine, held)) {
        return *refused;
    }
    if (!fs::access(held.path, mode)) {
        return kit::failure(errors::CE_FS_ACSFAIL, path);
    }
    return kit::success();
}

json chmod(const json& input) {
    if (auto missing = kit::require(input, {"path", "mode"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    auto mode = kit::get<int64_t>(input, "mode");
    ResolvedPath held;
    if (auto refused = kit::reachInScope(path, permission::write, Reach::examine, held)) {
        return *refused;
    }
    if (!fs::chmod(held.path, mode)) {
        return kit::failure(errors::CE_FS_CHMDERR, path);
    }
    return kit::success();
}

json chown(const json& input) {
    if (auto missing = kit::require(input, {"path", "uid", "gid"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    auto uid = kit::get<int64_t>(input, "uid");
    auto gid = kit::get<int64_t>(input, "gid");
    ResolvedPath held;
    if (auto refused = kit::reachInScope(path, permission::write, Reach::examine, held)) {
        return *refused;
    }
    if (!fs::chown(held.path, uid, gid)) {
        return kit::failure(errors::CE_FS_CHWNERR, path);
    }
    return kit::success();
}

} // namespace fs::controllers
