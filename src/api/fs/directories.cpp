// Directories, copy, move, stats, and computations on path text.
#include "api/fs/api.h"
#include "core/files/files.h"
#include "core/log.h"
#include "core/text/text.h"
#include "kit/kit.h"

#include <filesystem>

namespace fs::controllers {
namespace {

namespace stdfs = std::filesystem;

// The listing's paths under the path the caller gave, not under the descriptor it was read
// through.
void renameListing(DirReaderResult& listing, const std::string& readAs, const std::string& path) {
    if (readAs == path) {
        return;
    }
    for (auto& item : listing.entries) {
        if (item.path.compare(0, readAs.size(), readAs) == 0) {
            std::string shown = (stdfs::path(path) / item.path.substr(readAs.size() + 1)).string();
            item.path = helpers::normalizePath(shown);
        }
    }
}

} // namespace

json createDirectory(const kit::Call& call) {
    const auto& path = call.string("path");
    // Inside scopes each missing directory is made in its parent as reached inside them.
    auto made = permission::hasFileSystemScopes()
                    ? fs::createDirectory(path, permission::__resolveForFiles)
                    : fs::createDirectory(path);
    if (made == errors::CE_FS_SCOPERR) {
        return kit::scopeRefusal(path, permission::write);
    }
    if (made != errors::CE_ST_OK) {
        return kit::failure(errors::CE_FS_DIRCRER, path);
    }
    return kit::successMessage("Directory " + path + " was created");
}

json remove(const kit::Call& call) {
    const auto& path = call.string("path");
    if (fs::remove(call.reached("path").path) != errors::CE_ST_OK) {
        return kit::failure(errors::CE_FS_REMVERR, path);
    }
    return kit::successMessage(path + " was removed");
}

json readDirectory(const kit::Call& call) {
    const auto& path = call.string("path");
    const ResolvedPath& held = call.reached("path");
    DirReaderResult listing = fs::readDirectory(held.path, call.boolean("recursive"));
    renameListing(listing, held.path, path);
    if (listing.status != errors::CE_ST_OK) {
        return kit::failure(listing.status, path);
    }
    json entries = json::array();
    for (auto& item : listing.entries) {
        entries.push_back({{"entry", std::move(item.entry)},
                           {"path", std::move(item.path)},
                           {"type", entryTypeToString(item.type)}});
    }
    return kit::success(std::move(entries));
}

json copy(const kit::Call& call) {
    const auto& source = call.string("source");
    const auto& destination = call.string("destination");
    CopyOptions options{call.boolean("recursive"), call.boolean("overwrite"), call.boolean("skip")};
    // Every path the copy reads or writes is reached inside the scopes, so a link in the tree
    // cannot lead it outside them.
    CopyResult result = fs::copy(source, destination, options, permission::__resolveForFiles);
    if (result.status == errors::CE_FS_SCOPERR) {
        debug::log(debug::WARNING, "Copying " + source + " was refused: it reaches " +
                                       result.refusedPath +
                                       ", which lies outside the filesystemScopes of the "
                                       "configuration.");
        return kit::failure(result.status, result.refusedPath);
    }
    if (result.status != errors::CE_ST_OK) {
        return kit::failure(errors::CE_FS_COPYERR, source + " -> " + destination);
    }
    return kit::successMessage("Copy operation was successful");
}

json move(const kit::Call& call) {
    if (fs::move(call.reached("source").path, call.reached("destination").path) !=
        errors::CE_ST_OK) {
        return kit::failure(errors::CE_FS_MOVEERR,
                            call.string("source") + " -> " + call.string("destination"));
    }
    return kit::successMessage("File move operation was successful");
}

json getStats(const kit::Call& call) {
    FileStats stats = fs::getStats(call.reached("path").path);
    if (stats.status != errors::CE_ST_OK) {
        return kit::failure(errors::CE_FS_NOPATHE, call.string("path"));
    }
    return kit::success({{"size", stats.size},
                         {"isFile", stats.entryType == fs::FILE},
                         {"isDirectory", stats.entryType == fs::DIRECTORY},
                         {"createdAt", stats.createdAt},
                         {"modifiedAt", stats.modifiedAt}});
}

json getAbsolutePath(const kit::Call& call) {
    return kit::success(stdfs::absolute(call.string("path")).string());
}

json getRelativePath(const kit::Call& call) {
    return kit::success(
        stdfs::relative(call.string("path"), call.stringOr("base", stdfs::current_path().string()))
            .string());
}

json getPathParts(const kit::Call& call) {
    stdfs::path path(call.string("path"));
    return kit::success({{"rootName", path.root_name().string()},
                         {"rootDirectory", path.root_directory().string()},
                         {"rootPath", path.root_path().string()},
                         {"relativePath", path.relative_path().string()},
                         {"parentPath", path.parent_path().string()},
                         {"filename", path.filename().string()},
                         {"stem", path.stem().string()},
                         {"extension", path.extension().string()}});
}

json getJoinedPath(const kit::Call& call) {
    stdfs::path joined;
    for (const auto& part : call.strings("paths")) {
        joined /= part;
    }
    // Made absolute first: only an absolute path resolves against the file system.
    return kit::success(
        stdfs::weakly_canonical(stdfs::absolute(joined.empty() ? "." : joined)).string());
}

json getNormalizedPath(const kit::Call& call) {
    std::string path = call.string("path");
    return kit::success(helpers::normalizePath(path));
}

json getUnnormalizedPath(const kit::Call& call) {
    std::string path = call.string("path");
    return kit::success(helpers::unNormalizePath(path));
}

} // namespace fs::controllers
