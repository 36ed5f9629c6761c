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

json createDirectory(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    ResolvedPath held;
    if (auto refused = kit::reachInScope(path, permission::write, Reach::entry, held)) {
        return *refused;
    }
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

json remove(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    ResolvedPath held;
    if (auto refused = kit::reachInScope(path, permission::write, Reach::entry, held)) {
        return *refused;
    }
    if (fs::remove(held.path) != errors::CE_ST_OK) {
        return kit::failure(errors::CE_FS_REMVERR, path);
    }
    return kit::successMessage(path + " was removed");
}

json readDirectory(const json& input) {
    // The listing is present in every answer, failures included.
    auto withEmptyListing = [](json answer) {
        answer["returnValue"] = json::array();
        return answer;
    };
    if (auto missing = kit::require(input, {"path"})) {
        return withEmptyListing(*missing);
    }
    auto path = kit::get<std::string>(input, "path");
    bool recursive = kit::optional<bool>(input, "recursive", false);
    ResolvedPath held;
    if (auto refused = kit::reachInScope(path, permission::read, Reach::examine, held)) {
        return withEmptyListing(*refused);
    }
    DirReaderResult listing = fs::readDirectory(held.path, recursive);
    renameListing(listing, held.path, path);
    if (listing.status != errors::CE_ST_OK) {
        return withEmptyListing(kit::failure(listing.status, path));
    }
    json entries = json::array();
    for (auto& item : listing.entries) {
        entries.push_back({{"entry", std::move(item.entry)},
                           {"path", std::move(item.path)},
                           {"type", entryTypeToString(item.type)}});
    }
    return kit::success(std::move(entries));
}

json copy(const json& input) {
    if (auto missing = kit::require(input, {"source", "destination"})) {
        return *missing;
    }
    auto source = kit::get<std::string>(input, "source");
    auto destination = kit::get<std::string>(input, "destination");
    CopyOptions options{kit::optional<bool>(input, "recursive", true),
                        kit::optional<bool>(input, "overwrite", true),
                        kit::optional<bool>(input, "skip", false)};
    ResolvedPath from, to;
    if (auto refused = kit::reachInScope(source, permission::read, Reach::examine, from)) {
        return *refused;
    }
    if (auto refused = kit::reachInScope(destination, permission::write, Reach::examine, to)) {
        return *refused;
    }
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

json move(const json& input) {
    if (auto missing = kit::require(input, {"source", "destination"})) {
        return *missing;
    }
    auto source = kit::get<std::string>(input, "source");
    auto destination = kit::get<std::string>(input, "destination");
    ResolvedPath from, to;
    if (auto refused = kit::reachInScope(source, permission::write, Reach::entry, from)) {
        return *refused;
    }
    if (auto refused = kit::reachInScope(destination, permission::write, Reach::entry, to)) {
        return *refused;
    }
    if (fs::move(from.path, to.path) != errors::CE_ST_OK) {
        return kit::failure(errors::CE_FS_MOVEERR, source + " -> " + destination);
    }
    return kit::successMessage("File move operation was successful");
}

json getStats(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    ResolvedPath held;
    if (auto refused = kit::reachInScope(path, permission::read, Reach::examine, held)) {
        return *refused;
    }
    FileStats stats = fs::getStats(held.path);
    if (stats.status != errors::CE_ST_OK) {
        return kit::failure(errors::CE_FS_NOPATHE, path);
    }
    return kit::success({{"size", stats.size},
                         {"isFile", stats.entryType == fs::FILE},
                         {"isDirectory", stats.entryType == fs::DIRECTORY},
                         {"createdAt", stats.createdAt},
                         {"modifiedAt", stats.modifiedAt}});
}

json getAbsolutePath(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    return kit::success(stdfs::absolute(kit::get<std::string>(input, "path")).string());
}

json getRelativePath(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    auto base = kit::optional<std::string>(input, "base", stdfs::current_path().string());
    return kit::success(stdfs::relative(path, base).string());
}

json getPathParts(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    stdfs::path path(kit::get<std::string>(input, "path"));
    return kit::success({{"rootName", path.root_name().string()},
                         {"rootDirectory", path.root_directory().string()},
                         {"rootPath", path.root_path().string()},
                         {"relativePath", path.relative_path().string()},
                         {"parentPath", path.parent_path().string()},
                         {"filename", path.filename().string()},
                         {"stem", path.stem().string()},
                         {"extension", path.extension().string()}});
}

json getJoinedPath(const json& input) {
    if (auto missing = kit::require(input, {"paths"})) {
        return *missing;
    }
    stdfs::path joined;
    for (const auto& part : kit::get<kit::Strings>(input, "paths")) {
        joined /= part;
    }
    // Made absolute first: only an absolute path resolves against the file system.
    return kit::success(
        stdfs::weakly_canonical(stdfs::absolute(joined.empty() ? "." : joined)).string());
}

json getNormalizedPath(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    return kit::success(helpers::normalizePath(path));
}

json getUnnormalizedPath(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    return kit::success(helpers::unNormalizePath(path));
}

} // namespace fs::controllers
