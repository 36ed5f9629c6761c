// Directories as wholes: creating, removing, moving and copying trees.
#include "files.h"

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace fs {
namespace {

namespace stdfs = std::filesystem;

// Removes trailing "/" so that "a/b/" names the directory b, not an empty last element.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

class TreeCopy {
public:
    TreeCopy(const CopyOptions& options, const PathCheck& allowed)
        : options_(options), allowed_(allowed) {}

    CopyResult run(const stdfs::path& source, const stdfs::path& destination) {
        struct stat info {};
        if (::stat(source.c_str(), &info) != 0) {
            return fail();
        }
        if (!permitted(source, false)) {
            return result_;
        }
        if (S_ISDIR(info.st_mode)) {
            if (!outsideOfItself(source, destination)) {
                return fail();
            }
            copyDirectory(source, destination, info);
        } else {
            stdfs::path target = destination;
            std::error_code error;
            if (stdfs::is_directory(destination, error)) {
                target /= source.filename();
            }
            copyFile(source, target, info);
        }
        return result_;
    }

private:
    const CopyOptions& options_;
    const PathCheck& allowed_;
    CopyResult result_;
    // The directories being copied from the source's top down to the current one: a link that
    // leads back to one of them would copy the tree into itself without end.
    std::set<std::pair<dev_t, ino_t>> ancestors_;

    bool failed() const { return result_.status != errors::CE_ST_OK; }

    CopyResult fail() {
        if (!failed()) {
            result_.status = errors::CE_FS_COPYERR;
        }
        return result_;
    }

    bool permitted(const stdfs::path& path, bool write) {
        if (failed()) {
            return false;
        }
        if (allowed_ && !allowed_(path.string(), write)) {
            result_.status = errors::CE_FS_SCOPERR;
            result_.refusedPath = path.string();
            return false;
        }
        return true;
    }

    // The destination must not lie in the source directory (or be it).
    static bool outsideOfItself(const stdfs::path& source, const stdfs::path& destination) {
        std::error_code error;
        stdfs::path from = stdfs::canonical(source, error);
        if (error) {
            return false;
        }
        stdfs::path to = stdfs::weakly_canonical(stdfs::absolute(destination, error), error);
        if (error) {
            return false;
        }
        auto relative = to.lexically_relative(from);
        return !relative.empty() && *relative.begin() == "..";
    }

    void copyFile(const stdfs::path& source, const stdfs::path& target,
                  const struct stat& sourceInfo) {
        if (!S_ISREG(sourceInfo.st_mode) || !permitted(target, true)) {
            fail();
            return;
        }
        struct stat existing {};
        if (::stat(target.c_str(), &existing) == 0) {
            if (options_.skip) {
                return;
            }
            // Writing into a named pipe or a device would wait for a reader or never end.
            if (!options_.overwrite || !S_ISREG(existing.st_mode) ||
                (existing.st_dev == sourceInfo.st_dev && existing.st_ino == sourceInfo.st_ino)) {
                fail();
                return;
            }
        }
        std::error_code error;
        stdfs::copy_file(source, target, stdfs::copy_options::overwrite_existing, error);
        if (error) {
            fail();
        }
    }

    void copyDirectory(const stdfs::path& source, const stdfs::path& target,
                       const struct stat& sourceInfo) {
        if (!ancestors_.insert({sourceInfo.st_dev, sourceInfo.st_ino}).second ||
            !permitted(target, true)) {
            fail();
            return;
        }
        std::error_code error;
        struct stat existing {};
        if (::stat(target.c_str(), &existing) == 0) {
            if (!S_ISDIR(existing.st_mode)) {
                fail();
                return;
            }
        } else if (!stdfs::create_directory(target, source, error) || error) {
            fail();
            return;
        }
        for (stdfs::directory_iterator it(source, error), end; !error && it != end && !failed();
             it.increment(error)) {
            stdfs::path from = it->path();
            struct stat info {};
            if (::stat(from.c_str(), &info) != 0 || !permitted(from, false)) {
                fail();
                break;
            }
            if (S_ISDIR(info.st_mode)) {
                if (options_.recursive) {
                    copyDirectory(from, target / from.filename(), info);
                }
            } else {
                copyFile(from, target / from.filename(), info);
            }
        }
        if (error) {
            fail();
        }
        ancestors_.erase({sourceInfo.st_dev, sourceInfo.st_ino});
    }
};

} // namespace

errors::StatusCode createDirectory(const std::string& path) {
    if (!isNamablePath(path)) {
        return errors::CE_FS_DIRCRER;
    }
    return stdfs::create_directories(withoutTrailingSlashes(path)) ? errors::CE_ST_OK
                                                                   : errors::CE_FS_DIRCRER;
}

errors::StatusCode remove(const std::string& path) {
    if (!isNamablePath(path)) {
        return errors::CE_FS_REMVERR;
    }
    return stdfs::remove_all(path) > 0 ? errors::CE_ST_OK : errors::CE_FS_REMVERR;
}

errors::StatusCode move(const std::string& source, const std::string& destination) {
    if (!isNamablePath(source) || !isNamablePath(destination)) {
        return errors::CE_FS_MOVEERR;
    }
    std::error_code error;
    stdfs::rename(source, destination, error);
    return error ? errors::CE_FS_MOVEERR : errors::CE_ST_OK;
}

CopyResult copy(const std::string& source, const std::string& destination,
                const CopyOptions& options, const PathCheck& allowed) {
    if (!isNamablePath(source) || !isNamablePath(destination)) {
        return {errors::CE_FS_COPYERR, ""};
    }
    CopyResult result = TreeCopy(options, allowed).run(source, destination);
    if (result.status == errors::CE_ST_OK) {
        return result;
    }
    return result.status == errors::CE_FS_SCOPERR ? result : CopyResult{errors::CE_FS_COPYERR, ""};
}

} // namespace fs
