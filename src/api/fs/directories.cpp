// Directories, copy, move, stats, and computations on path text.
#include "api/fs/api.h"
#include "files.h"
#include "helpers/text.h"
#include "log.h"
#include "server/kit.h"

#include <filesystem>

namespace fs::controllers {
namespace {

namespace stdfs = std::filesystem;

bool mayTouch(const std::string& path, bool write) {
    return permission::hasFileSystemPathAccess(path, write ? permission::write : permission::read);
}

} // namespace

json createDirectory(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    if (auto refused = kit::checkScope(path, permission::write)) {
        return *refused;
    }
    if (fs::createDirectory(path) != errors::CE_ST_OK) {
        return kit::failure(errors::CE_FS_DIRCRER, path);
    }
    return kit::successMessage("Directory " + path + " was created");
}

json remove(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    if (auto refused = kit::checkScope(path, permission::write)) {
        return *refused;
    }
    if (fs::remove(path) != errors::CE_ST_OK) {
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
    if (auto refused = kit::checkScope(path, permission::read)) {
        return withEmptyListing(*refused);
    }
    DirReaderResult listing = fs::readDirectory(path, recursive);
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
    if (auto refused = kit::checkScope(source, permission::read)) {
        return *refused;
    }
    if (auto refused = kit::checkScope(destination, permission::write)) {
        return *refused;
    }
    // Every path the copy reads or writes is checked, so a link in the tree cannot lead it
    // outside the scopes.
    CopyResult result = fs::copy(source, destination, options, mayTouch);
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
    if (auto refused = kit::checkScope(source, permission::write)) {
        return *refused;
    }
    if (auto refused = kit::checkScope(destination, permission::write)) {
        return *refused;
    }
    if (fs::move(source, destination) != errors::CE_ST_OK) {
        return kit::failure(errors::CE_FS_MOVEERR, source + " -> " + destination);
    }
    return kit::successMessage("File move operation was successful");
}

json getStats(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    if (auto refused = kit::checkScope(path, permission::read)) {
        return *refused;
    }
    FileStats stats = fs::getStats(path);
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
