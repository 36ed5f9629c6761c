// Reaching a path inside the filesystem scopes through descriptors.
#include "kit/scoped_path.h"

#include "core/files/beneath.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace permission {
namespace {

namespace stdfs = std::filesystem;

// Where a path starts inside a scope: the scope's directory and the rest of the path below it,
// to be looked up by the kernel without leaving that directory.
struct Anchor {
    std::string scope;
    std::string relative;
};

bool liesIn(const std::string& resolved, const std::string& scope) {
    return resolved.size() >= scope.size() && resolved.compare(0, scope.size(), scope) == 0 &&
           (resolved.size() == scope.size() || resolved[scope.size()] == '/');
}

// The parts of `path` made absolute, without empty and "." ones; false when it cannot be.
bool partsOf(const std::string& path, std::vector<std::string>& parts) {
    std::error_code error;
    stdfs::path absolute = stdfs::absolute(fs::applyPathConstants(path), error);
    if (error) {
        return false;
    }
    for (const auto& part : absolute.relative_path()) {
        std::string text = part.string();
        if (!text.empty() && text != ".") {
            parts.push_back(text);
        }
    }
    return true;
}

std::string joined(const std::vector<std::string>& parts, size_t begin, size_t end,
                   std::string text = "") {
    for (size_t i = begin; i < end; ++i) {
        text += (text.empty() || text.back() == '/' ? "" : "/") + parts[i];
    }
    return text;
}

// The anchor of the real location `resolved` followed by parts[rest..]; false when it lies in
// no scope.
bool anchorAt(const std::string& resolved, const std::vector<std::string>& parts, size_t rest,
              const std::vector<std::string>& scopes, Anchor& anchor) {
    for (const auto& scope : scopes) {
        if (liesIn(resolved, scope)) {
            anchor.scope = scope;
            anchor.relative = joined(parts, rest, parts.size(),
                                     resolved.substr(std::min(resolved.size(), scope.size() + 1)));
            return true;
        }
    }
    return false;
}

// Where `path` starts inside one of `scopes`: the shortest prefix of the path (from its last
// "..", which only the real directories can settle) whose real location lies in a scope. The
// rest is then looked up from that scope, so a link in it is judged where it leads at the moment
// of the lookup.
bool firstAnchor(const std::vector<std::string>& parts, const std::vector<std::string>& scopes,
                 Anchor& anchor) {
    size_t firstPlain = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            firstPlain = i + 1;
        }
    }
    // A scope is a real path: a path without ".." that spells one as its start starts there,
    // without asking the system.
    if (firstPlain == 0 && anchorAt(joined(parts, 0, parts.size(), "/"), {}, 0, scopes, anchor)) {
        return true;
    }
    for (size_t end = firstPlain; end <= parts.size(); ++end) {
        std::error_code error;
        stdfs::path resolved = stdfs::canonical(joined(parts, 0, end, "/"), error);
        if (error) {
            return false;
        }
        if (anchorAt(resolved.string(), parts, end, scopes, anchor)) {
            return true;
        }
    }
    return false;
}

// The path's real location as a whole (for an entry, its directory's, with its own name as the
// rest): for a link that leads from one scope into another, or that is written as an absolute
// path.
bool wholeAnchor(const std::string& path, const std::vector<std::string>& parts,
                 const std::vector<std::string>& scopes, bool entry, Anchor& anchor) {
    if (!entry) {
        std::string whole = __normalizeScopePath(path);
        return !whole.empty() && anchorAt(whole, parts, parts.size(), scopes, anchor);
    }
    if (parts.empty() || parts.back() == "..") {
        return false;
    }
    std::string whole = __normalizeScopePath(joined(parts, 0, parts.size() - 1, "/"));
    return !whole.empty() && anchorAt(whole, parts, parts.size() - 1, scopes, anchor);
}

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

fs::ResolvedPath heldAt(int fd, const std::string& name) {
    fs::ResolvedPath held;
    held.path = name.empty() ? procPath(fd) : procPath(fd) + "/" + name;
    held.hold = std::shared_ptr<const void>(new int(fd), [](const void* owned) {
        const int* fd = static_cast<const int*>(owned);
        ::close(*fd);
        delete fd;
    });
    return held;
}

// Opens `relative` below the directory `scope` (the scope itself when empty), or -1 with errno.
int openInScope(const std::string& scope, const std::string& relative, int flags, unsigned mode) {
    if (relative.empty()) {
        // The scope's own path was resolved when the scopes were read; a link put in its place
        // since is not followed.
        int fd = ::open(scope.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        struct stat info {};
        if (fd >= 0 && (flags & O_PATH) && ::fstat(fd, &info) == 0 && S_ISLNK(info.st_mode)) {
            ::close(fd);
            errno = ELOOP;
            return -1;
        }
        return fd;
    }
    int dirfd = ::open(scope.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) {
        return -1;
    }
    int fd = fs::openBeneath(dirfd, relative, flags, mode);
    int error = errno;
    ::close(dirfd);
    errno = error;
    return fd;
}

// The anchor reached as `reach` asks, or -1 with errno.
fs::ResolvedPath reachFrom(const Anchor& anchor, fs::Reach reach, int& error) {
    int fd = -1;
    std::string name;
    if (reach == fs::Reach::entry) {
        std::string scope = anchor.scope;
        std::string parent = anchor.relative;
        size_t slash = parent.rfind('/');
        if (parent.empty()) {
            // The scope itself: its directory is above every scope it belongs to.
            stdfs::path self(scope);
            name = self.filename().string();
            scope = self.parent_path().string();
        } else if (slash == std::string::npos) {
            name = parent;
            parent.clear();
        } else {
            name = parent.substr(slash + 1);
            parent.resize(slash);
        }
        fd = openInScope(scope, parent, O_PATH | O_DIRECTORY, 0);
    } else if (reach == fs::Reach::create) {
        fd = openInScope(anchor.scope, anchor.relative, O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
    } else {
        fd = openInScope(anchor.scope, anchor.relative, O_PATH, 0);
    }
    error = fd < 0 ? errno : 0;
    return fd < 0 ? fs::ResolvedPath{} : heldAt(fd, name);
}

} // namespace

fs::ResolvedPath resolveInScopes(const std::string& path, FileSystemAccessPermission access,
                                 fs::Reach reach) {
    const auto scopes = __scopesFor(access);
    // The root scope holds every path, whatever its links say.
    if (!hasFileSystemScopes() || std::find(scopes.begin(), scopes.end(), "/") != scopes.end()) {
        return fs::asGiven(path, access == write, reach);
    }
    fs::ResolvedPath refused;
    refused.refused = true;
    if (!fs::isNamablePath(path)) {
        return refused;
    }
    // An entry is renamed or removed as itself, but a link that leads outside is refused as the
    // path it leads to would be.
    if (reach == fs::Reach::entry && resolveInScopes(path, access, fs::Reach::examine).refused) {
        return refused;
    }
    std::vector<std::string> parts;
    if (!partsOf(path, parts)) {
        return refused;
    }
    bool entry = reach == fs::Reach::entry;
    Anchor anchor;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool found = attempt == 0 ? firstAnchor(parts, scopes, anchor)
                                  : wholeAnchor(path, parts, scopes, entry, anchor);
        if (!found) {
            continue;
        }
        int error = 0;
        fs::ResolvedPath reached = reachFrom(anchor, reach, error);
        if (error == 0) {
            return reached;
        }
        if (!fs::leadsOutside(error)) {
            reached.error = error;
            return reached;
        }
    }
    return refused;
}

fs::ResolvedPath __resolveForFiles(const std::string& path, bool write, fs::Reach reach) {
    return resolveInScopes(path, write ? permission::write : permission::read, reach);
}

} // namespace permission
