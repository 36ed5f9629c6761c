// Opening below a directory with openat2(2), or by a walk that never follows a link by name.
#include "core/files/beneath.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fs {
namespace {

// The kernel's own bound on links followed in one lookup.
constexpr int kMostLinks = 40;

std::atomic<bool> hasOpenat2{true};

// The components of `path`, without empty and "." ones.
std::deque<std::string> beneathComponents(const std::string& path) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return parts;
}

int failBeneath(int error) {
    errno = error;
    return -1;
}

// The directories the walk has descended into; closes them when it ends.
class Descent {
public:
    explicit Descent(int base) : base_(base) {}
    ~Descent() {
        for (int fd : opened_) {
            ::close(fd);
        }
    }
    Descent(const Descent&) = delete;
    Descent& operator=(const Descent&) = delete;

    int current() const { return opened_.empty() ? base_ : opened_.back(); }
    void enter(int fd) { opened_.push_back(fd); }
    // False at the directory the walk started from: ".." there would leave it.
    bool leave() {
        if (opened_.empty()) {
            return false;
        }
        ::close(opened_.back());
        opened_.pop_back();
        return true;
    }

private:
    int base_;
    std::vector<int> opened_;
};

bool isLink(int dirfd, const std::string& name) {
    struct stat info {};
    return ::fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Puts the components of the link `name` in `dirfd` before the rest of the walk; false with
// errno when the link cannot be read or leads to an absolute path.
bool expandLink(int dirfd, const std::string& name, std::deque<std::string>& todo) {
    std::vector<char> target(4096);
    ssize_t length = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
    if (length < 0) {
        return false;
    }
    if (length == 0 || static_cast<size_t>(length) >= target.size()) {
        errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    if (target[0] == '/') {
        errno = EXDEV;
        return false;
    }
    auto parts = beneathComponents(std::string(target.data(), static_cast<size_t>(length)));
    todo.insert(todo.begin(), parts.begin(), parts.end());
    return true;
}

} // namespace

bool leadsOutside(int error) {
    return error == EXDEV || error == ELOOP;
}

int __openBeneathByWalk(int dirfd, const std::string& relative, int flags, unsigned mode) {
    if (!relative.empty() && relative.front() == '/') {
        return failBeneath(EXDEV);
    }
    std::deque<std::string> todo = beneathComponents(relative);
    Descent walk(dirfd);
    int links = 0;
    bool keepLastLink = (flags & O_NOFOLLOW) != 0;
    while (!todo.empty()) {
        std::string name = todo.front();
        todo.pop_front();
        bool last = todo.empty();
        if (name == "..") {
            if (!walk.leave()) {
                return failBeneath(EXDEV);
            }
            continue;
        }
        if (isLink(walk.current(), name) && !(last && keepLastLink)) {
            if (++links > kMostLinks) {
                return failBeneath(ELOOP);
            }
            if (!expandLink(walk.current(), name, todo)) {
                return -1;
            }
            continue;
        }
        int fd = last ? ::openat(walk.current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                      : ::openat(walk.current(), name.c_str(),
                                 O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A link swapped in since it was looked at: walk through it as through any other. (An
        // O_PATH open of a link opens the link itself instead of failing.)
        int error = errno;
        bool swapped =
            fd < 0 ? isLink(walk.current(), name)
                   : last && (flags & O_PATH) && !keepLastLink && isLink(walk.current(), name);
        errno = error;
        if (swapped) {
            if (fd >= 0) {
                ::close(fd);
            }
            todo.push_front(name);
            if (++links > kMostLinks) {
                return failBeneath(ELOOP);
            }
            continue;
        }
        if (fd < 0 || last) {
            return fd;
        }
        walk.enter(fd);
    }
    // The path ended at a directory of the walk ("", ".", "a/..", a link to a directory).
    return ::openat(walk.current(), ".", flags | O_CLOEXEC, mode);
}

int openBeneath(int dirfd, const std::string& relative, int flags, unsigned mode) {
    if (hasOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        // (O_TMPFILE holds the bits of O_DIRECTORY: only all of them mean it.)
        how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const char* path = relative.empty() ? "." : relative.c_str();
        // EAGAIN: a rename elsewhere raced a ".." of the lookup; the kernel asks to try again.
        for (int attempt = 0; attempt < 16; ++attempt) {
            long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
            if (fd >= 0) {
                return static_cast<int>(fd);
            }
            if (errno != EAGAIN) {
                break;
            }
        }
        if (errno != ENOSYS) {
            return -1;
        }
        hasOpenat2.store(false, std::memory_order_relaxed);
    }
    return __openBeneathByWalk(dirfd, relative, flags, mode);
}

} // namespace fs
