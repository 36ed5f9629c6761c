#include "api/fs/api.h"

#include "api/fs/streams.h"
#include "api/fs/watcher.h"
#include "kit/kit.h"

namespace fs {

void __reset() {
    __closeAllOpenedFiles();
    __removeAllWatchers();
}

namespace controllers {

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
        {"filesystem.getNormalizedPath", getNormalizedPath, kit::Thread::quick},
        {"filesystem.getOpenedFileInfo", getOpenedFileInfo},
        {"filesystem.getOpenedFiles", getOpenedFiles},
        {"filesystem.getPathParts", getPathParts, kit::Thread::quick},
        {"filesystem.getPermissions", getPermissions},
        {"filesystem.getRelativePath", getRelativePath},
        {"filesystem.getStats", getStats},
        {"filesystem.getUnnormalizedPath", getUnnormalizedPath, kit::Thread::quick},
        {"filesystem.getWatchers", getWatchers},
        {"filesystem.move", move},
        {"filesystem.openFile", openFile},
        {"filesystem.readBinaryFile", readBinaryFile},
        {"filesystem.readDirectory", readDirectory},
        {"filesystem.readFile", readFile},
        {"filesystem.remove", remove},
        {"filesystem.removeWatcher", removeWatcher},
        {"filesystem.setPermissions", setPermissions},
        {"filesystem.updateOpenedFile", nullptr, kit::Thread::server, updateOpenedFile},
        {"filesystem.writeBinaryFile", writeBinaryFile},
        {"filesystem.writeFile", writeFile},
    };
    return table;
}

} // namespace fs
