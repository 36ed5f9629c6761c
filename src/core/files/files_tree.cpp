// Directories as wholes: creating, removing, moving and copying trees.
#include "core/files/files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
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
    TreeCopy(const CopyOptions& options, const PathResolver& resolve)
        : options_(options), resolve_(resolve) {}

    CopyResult run(const stdfs::path& source, const stdfs::path& destination) {
        struct stat info {};
        if (!examine(source, false, info)) {
            return fail();
        }
        if (S_ISDIR(info.st_mode)) {
            if (!outsideOfItself(source, destination)) {
                return fail();
            }
            copyDirectory(source, destination, info);
        } else {
            stdfs::path target = destination;
            struct stat existing {};
            if (examine(destination, true, existing) && S_ISDIR(existing.st_mode)) {
                target /= source.filename();
            }
            copyFile(source, target, info);
        }
        return result_;
    }

private:
    const CopyOptions& options_;
    const PathResolver& resolve_;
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

    // The path reached for reading (write false) or writing; empty, with the refusal noted, when
    // it cannot be reached.
    ResolvedPath reach(const stdfs::path& path, bool write, Reach how) {
        if (failed()) {
            return {};
        }
        ResolvedPath reached = resolve_(path.string(), write, how);
        if (reached.refused) {
            result_.status = errors::CE_FS_SCOPERR;
            result_.refusedPath = path.string();
        }
        return reached;
    }

    // stat(2) of what `path` names, links followed; false when it cannot be reached.
    bool examine(const stdfs::path& path, bool write, struct stat& info) {
        ResolvedPath reached = reach(path, write, Reach::examine);
        return !reached.path.empty() && ::stat(reached.path.c_str(), &info) == 0;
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

    // The bytes of the source, opened where it was examined, into the target, created or
    // replaced where it was reached.
    void copyFile(const stdfs::path& source, const stdfs::path& target,
                  const struct stat& sourceInfo) {
        if (!S_ISREG(sourceInfo.st_mode)) {
            fail();
            return;
        }
        ResolvedPath from = reach(source, false, Reach::examine);
        struct stat existing {};
        bool exists = examine(target, true, existing);
        if (failed() || from.path.empty()) {
            fail();
            return;
        }
        if (exists) {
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
        ResolvedPath to = reach(target, true, Reach::create);
        if (to.path.empty() || !copyBytes(from.path, to.path, sourceInfo)) {
            fail();
        }
    }

    static bool copyBytes(const std::string& from, const std::string& to,
                          const struct stat& sourceInfo) {
        int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (in < 0) {
            return false;
        }
        struct stat opened {};
        // What was examined is what is read: not some file renamed into its place since.
        bool ok = ::fstat(in, &opened) == 0 && opened.st_dev == sourceInfo.st_dev &&
                  opened.st_ino == sourceInfo.st_ino;
        int out =
            ok ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600)
               : -1;
        ok = out >= 0;
        std::string block(1 << 16, '\0');
        while (ok) {
            ssize_t got = ::read(in, block.data(), block.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            ok = writeAll(out, block.substr(0, static_cast<size_t>(got)));
        }
        ok = ok && ::fchmod(out, sourceInfo.st_mode & 07777) == 0;
        if (out >= 0 && ::close(out) != 0) {
            ok = false;
        }
        ::close(in);
        return ok;
    }

    void copyDirectory(const stdfs::path& source, const stdfs::path& target,
                       const struct stat& sourceInfo) {
        if (!ancestors_.insert({sourceInfo.st_dev, sourceInfo.st_ino}).second) {
            fail();
            return;
        }
        struct stat existing {};
        if (examine(target, true, existing)) {
            if (!S_ISDIR(existing.st_mode)) {
                fail();
                return;
            }
        } else {
            ResolvedPath entry = reach(target, true, Reach::entry);
            if (entry.path.empty() ||
                ::mkdir(entry.path.c_str(), sourceInfo.st_mode & 07777) != 0) {
                fail();
                return;
            }
        }
        ResolvedPath listed = reach(source, false, Reach::examine);
        std::error_code error;
        if (listed.path.empty()) {
            fail();
            return;
        }
        // Only the names are taken from the listing: each entry is reached anew from the source's
        // own path, so a link swapped into the tree is judged where it leads.
        for (stdfs::directory_iterator it(listed.path, error), end;
             !error && it != end && !failed(); it.increment(error)) {
            stdfs::path from = source / it->path().filename();
            struct stat info {};
            if (!examine(from, false, info)) {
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

// Removes the entry `name` of the directory `dirfd` and, for a directory, everything below it,
// one entry at a time through descriptors, never through a link. Errno on failure.
bool removeEntry(int dirfd, const char* name) {
    if (::unlinkat(dirfd, name, 0) == 0) {
        return true;
    }
    if (errno != EISDIR && errno != EPERM) {
        return false;
    }
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    bool ok = true;
    while (struct dirent* item = ::readdir(listing)) {
        std::string child = item->d_name;
        if (child != "." && child != ".." && !removeEntry(fd, child.c_str())) {
            ok = false;
            break;
        }
    }
    int saved = errno;
    ::closedir(listing);
    errno = saved;
    return ok && ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

} // namespace

errors::StatusCode createDirectory(const std::string& path) {
    if (!isNamablePath(path)) {
        return errors::CE_FS_DIRCRER;
    }
    return stdfs::create_directories(withoutTrailingSlashes(path)) ? errors::CE_ST_OK
                                                                   : errors::CE_FS_DIRCRER;
}

errors::StatusCode createDirectory(const std::string& path, const PathResolver& resolve) {
    if (!isNamablePath(path)) {
        return errors::CE_FS_DIRCRER;
    }
    std::error_code error;
    stdfs::path absolute = stdfs::absolute(path, error);
    if (error) {
        return errors::CE_FS_DIRCRER;
    }
    stdfs::path prefix = absolute.root_path();
    bool reachable = false;
    bool made = false;
    for (const auto& part : absolute.relative_path()) {
        if (part.empty()) {
            continue;
        }
        prefix /= part;
        ResolvedPath entry = resolve(prefix.string(), true, Reach::entry);
        if (entry.refused) {
            if (reachable) {
                return errors::CE_FS_SCOPERR;
            }
            continue;
        }
        reachable = true;
        if (entry.path.empty()) {
            return errors::CE_FS_DIRCRER;
        }
        if (::mkdir(entry.path.c_str(), 0777) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            return errors::CE_FS_DIRCRER;
        }
    }
    return made ? errors::CE_ST_OK : errors::CE_FS_DIRCRER;
}

errors::StatusCode remove(const std::string& path) {
    if (!isNamablePath(path)) {
        return errors::CE_FS_REMVERR;
    }
    stdfs::path entry = withoutTrailingSlashes(path);
    std::string name = entry.filename().string();
    std::string parent = entry.has_parent_path() ? entry.parent_path().string() : ".";
    if (name == "." || name == ".." || name.empty()) {
        throw stdfs::filesystem_error("cannot remove", entry,
                                      std::make_error_code(std::errc::invalid_argument));
    }
    int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool removed = dirfd >= 0 && removeEntry(dirfd, name.c_str());
    int error = errno;
    if (dirfd >= 0) {
        ::close(dirfd);
    }
    if (removed) {
        return errors::CE_ST_OK;
    }
    if (error == ENOENT) {
        return errors::CE_FS_REMVERR;
    }
    throw stdfs::filesystem_error("cannot remove", entry,
                                  std::error_code(error, std::generic_category()));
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
                const CopyOptions& options, const PathResolver& resolve) {
    if (!isNamablePath(source) || !isNamablePath(destination)) {
        return {errors::CE_FS_COPYERR, ""};
    }
    CopyResult result = TreeCopy(options, resolve).run(source, destination);
    if (result.status == errors::CE_ST_OK) {
        return result;
    }
    return result.status == errors::CE_FS_SCOPERR ? result : CopyResult{errors::CE_FS_COPYERR, ""};
}

ResolvedPath asGiven(const std::string& path, bool, Reach) {
    return {path, false, 0, nullptr};
}

} // namespace fs
