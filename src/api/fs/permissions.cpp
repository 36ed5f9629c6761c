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

json getPermissions(const kit::Call& call) {
    const ResolvedPath& held = call.reached("path");
    FileStats stats = fs::getStats(held.path);
    auto bits = stats.status == errors::CE_ST_OK ? fs::getPermissions(held.path) : std::nullopt;
    if (!bits) {
        return kit::failure(errors::CE_FS_NOPATHE, call.string("path"));
    }
    json flags = json::object();
    for (const auto& [name, mask] : kFlags) {
        flags[name] = (*bits & mask) == mask;
    }
    return kit::success(std::move(flags));
}

json setPermissions(const kit::Call& call) {
    unsigned mask = 0;
    for (const auto& [name, bits] : kFlags) {
        if (call.boolean(name)) {
            mask |= bits;
        }
    }
    const auto& mode = call.string("mode");
    PermissionsChange change = mode == "ADD"      ? PermissionsChange::add
                               : mode == "REMOVE" ? PermissionsChange::remove
                                                  : PermissionsChange::replace;
    if (!fs::setPermissions(call.reached("path").path, mask, change)) {
        return kit::failure(errors::CE_FS_UNLSTPR, call.string("path"));
    }
    return kit::success(mask);
}

json access(const kit::Call& call) {
    if (!fs::access(call.reached("path").path, call.integer("mode"))) {
        return kit::failure(errors::CE_FS_ACSFAIL, call.string("path"));
    }
    return kit::success();
}

json chmod(const kit::Call& call) {
    if (!fs::chmod(call.reached("path").path, call.integer("mode"))) {
        return kit::failure(errors::CE_FS_CHMDERR, call.string("path"));
    }
    return kit::success();
}

json chown(const kit::Call& call) {
    if (!fs::chown(call.reached("path").path, call.integer("uid"), call.integer("gid"))) {
        return kit::failure(errors::CE_FS_CHWNERR, call.string("path"));
    }
    return kit::success();
}

const std::vector<std::pair<const char*, unsigned>>& __permissionFlags() {
    static const std::vector<std::pair<const char*, unsigned>> flags(std::begin(kFlags),
                                                                     std::end(kFlags));
    return flags;
}

} // namespace fs::controllers
