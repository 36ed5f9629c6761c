#include "api/fs/api.h"

#include "api/fs/streams.h"
#include "api/fs/watcher.h"
#include "server/kit.h"

#include <cmath>
#include <limits>

namespace fs {

void __reset() {
    __closeAllOpenedFiles();
    __removeAllWatchers();
}

namespace controllers {

int64_t __readInteger(const json& input, const char* name, int64_t fallback) {
    if (!kit::has(input, name)) {
        return fallback;
    }
    const json& value = input.at(name);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        return number > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    auto number = kit::get<double>(input, name);
    if (std::isnan(number)) {
        return fallback;
    }
    // 2^63 is the first double beyond the range; casting it (or more) would be undefined.
    if (number >= 9223372036854775808.0) {
        return kMax;
    }
    if (number <= -9223372036854775808.0) {
        return kMin;
    }
    return static_cast<int64_t>(number);
}

std::string __withReason(const std::string& path, const std::string& reason) {
    return reason.empty() ? path : path + " (" + reason + ")";
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace controllers;
    static const kit::MethodTable table{
        {"filesystem.access", access},
        {"filesystem.appendBinaryFile", appendBinaryFile},
        {"filesystem.appendFile", appendFile},
        {"filesystem.chmod", chmod},
        {"filesystem.chown", chown},
        {"filesystem.copy", copy},
        {"filesystem.createDirectory", createDirectory},
        {"filesystem.createWatcher", createWatcher},
        {"filesystem.getAbsolutePath", getAbsolutePath},
        {"filesystem.getJoinedPath", getJoinedPath},
        {"filesystem.getNormalizedPath", getNormalizedPath},
        {"filesystem.getOpenedFileInfo", getOpenedFileInfo},
        {"filesystem.getOpenedFiles", getOpenedFiles},
        {"filesystem.getPathParts", getPathParts},
        {"filesystem.getPermissions", getPermissions},
        {"filesystem.getRelativePath", getRelativePath},
        {"filesystem.getStats", getStats},
        {"filesystem.getUnnormalizedPath", getUnnormalizedPath},
        {"filesystem.getWatchers", getWatchers},
        {"filesystem.move", move},
        {"filesystem.openFile", openFile},
        {"filesystem.readBinaryFile", readBinaryFile},
        {"filesystem.readDirectory", readDirectory},
        {"filesystem.readFile", readFile},
        {"filesystem.remove", remove},
        {"filesystem.removeWatcher", removeWatcher},
        {"filesystem.setPermissions", setPermissions},
        {"filesystem.updateOpenedFile", updateOpenedFile},
        {"filesystem.writeBinaryFile", writeBinaryFile},
        {"filesystem.writeFile", writeFile},
    };
    return table;
}

} // namespace fs
