// The recursive directory watcher over inotify(7): one inotify instance for the process, one
// watch per directory of every watched tree, and one thread that reads the changes.
#include "api/fs/watcher.h"

#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace fs {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
// The two halves of a rename are queued by one system call, one right after the other; a first
// half that is the last change read waits this long for its second before it counts as a move
// out of every watched directory.
constexpr auto kMovePairWait = std::chrono::milliseconds(10);

std::atomic<size_t> watchBudget{0};

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool isWithin(const std::string& path, const std::string& top) {
    if (top == "/") {
        return !path.empty() && path.front() == '/';
    }
    return path.compare(0, top.size(), top) == 0 &&
           (path.size() == top.size() || path[top.size()] == '/');
}

std::string systemSetting(const char* name) {
    std::ifstream in(std::string("/proc/sys/fs/inotify/") + name);
    std::string value;
    in >> value;
    return value.empty() ? "unknown" : value;
}

std::string explain(int error) {
    switch (error) {
    case ENOSPC:
        return "the tree has more directories than the system lets one user watch "
               "(fs.inotify.max_user_watches is " +
               systemSetting("max_user_watches") + ")";
    case EMFILE:
        return "the system lets one user have no more change watchers "
               "(fs.inotify.max_user_instances is " +
               systemSetting("max_user_instances") + ")";
    case ENOMEM:
        return "the system has no memory left for more watches";
    default:
        return "";
    }
}

bool isLimit(int error) {
    return error == ENOSPC || error == ENOMEM;
}

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

class InotifyWatcher : public DirectoryWatcher {
public:
    InotifyWatcher(Listener listener, SkipDirectory skip)
        : listener_(std::move(listener)), skip_(std::move(skip)) {}

    ~InotifyWatcher() override {
        if (thread_.joinable()) {
            stopping_ = true;
            uint64_t one = 1;
            ssize_t ignored = ::write(wake_, &one, sizeof one);
            (void)ignored;
            thread_.join();
        }
        for (int fd : {fd_, wake_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    WatchStart addWatch(const std::string& path, const std::string& at) override {
        std::error_code error;
        std::string root = std::filesystem::absolute(path, error).lexically_normal().string();
        while (root.size() > 1 && root.back() == '/') {
            root.pop_back();
        }
        if (error || path.empty() || path.find('\0') != std::string::npos ||
            at.find('\0') != std::string::npos) {
            return {};
        }
        // The top follows links, as a path given to a program does.
        int top = ::open((at.empty() ? root : at).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) {
            return {};
        }
        std::lock_guard<std::mutex> guard(lock_);
        if (int failure = start()) {
            ::close(top);
            return {0, explain(failure)};
        }
        int64_t id = nextId_++;
        Watch& watch = watches_[id];
        watch.root = root;
        int wd = watchOpen(id, top, root);
        ::close(top);
        int failure = wd < 0 ? -wd : -watchTree(id, root, wd, nullptr);
        if (failure) {
            unwatchAll(id);
            watches_.erase(id);
            return {0, explain(failure)};
        }
        watch.rootWd = wd;
        return {id, ""};
    }

    bool removeWatch(int64_t id) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!watches_.count(id)) {
            return false;
        }
        unwatchAll(id);
        watches_.erase(id);
        return true;
    }

    bool isActive(int64_t id) override {
        std::lock_guard<std::mutex> guard(lock_);
        auto watch = watches_.find(id);
        return watch != watches_.end() && watch->second.rootWd >= 0;
    }

private:
    // One watched directory (one inotify watch), its path in each watch that holds it, and its
    // identity, by which a path opened later is known to still name it.
    struct Dir {
        std::map<int64_t, std::string> paths;
        dev_t device = 0;
        ino_t inode = 0;
    };
    struct Watch {
        std::string root;
        int rootWd = -1; // -1 once the root is gone
        std::set<int> wds;
    };
    // The first half of a rename, waiting for its second.
    struct MoveOut {
        uint32_t cookie;
        int wd;
        std::string name;
        bool isDir;
        Clock::time_point at;
    };

    Listener listener_;
    SkipDirectory skip_;
    int fd_ = -1;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    // Guards the tables; held while a change is handed to the listener, so that a removed watch
    // reports nothing more.
    std::mutex lock_;
    std::unordered_map<int, Dir> dirs_;
    std::map<int64_t, Watch> watches_;
    int64_t nextId_ = 1;

    // The watcher thread's own.
    std::vector<MoveOut> movesOut_;
    int lastModifiedWd_ = -1;
    std::string lastModifiedName_;

    // The inotify instance and the thread, on first use. 0, or the error number.
    int start() {
        if (fd_ >= 0) {
            return 0;
        }
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            return errno;
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            int failure = errno;
            ::close(fd_);
            fd_ = -1;
            return failure;
        }
        thread_ = std::thread([this] { run(); });
        return 0;
    }

    void emit(int64_t id, const std::string& dir, const std::string& name, WatchAction action,
              const std::string& oldDir = "", const std::string& oldName = "") {
        listener_(WatchChange{id, dir, name, action, oldName, oldDir});
    }

    // Directories are watched through descriptors, never by a path that a link swapped in by
    // another process could turn elsewhere: the top as the caller opened it (below a scope, a
    // lookup that cannot leave it), every other directory opened from its parent without
    // following a link, and inotify given the descriptor's /proc name, which names the open
    // directory itself.

    // The watch of the directory open at `fd` for watch `id`, known as `path`: its watch
    // descriptor, or minus the error number.
    int watchOpen(int64_t id, int fd, const std::string& path) {
        size_t budget = watchBudget.load();
        if (budget && dirs_.size() >= budget) {
            return -ENOSPC;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            return -errno;
        }
        int wd = ::inotify_add_watch(fd_, procPath(fd).c_str(), kMask | IN_ONLYDIR);
        if (wd < 0) {
            return -errno;
        }
        Dir& dir = dirs_[wd];
        dir.paths[id] = path;
        dir.device = info.st_dev;
        dir.inode = info.st_ino;
        watches_[id].wds.insert(wd);
        return wd;
    }

    // The directory `name` in the one open at `parent`, never through a link.
    int watchChild(int64_t id, int parent, const std::string& name, const std::string& path) {
        int fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return -errno;
        }
        int wd = watchOpen(id, fd, path);
        ::close(fd);
        return wd;
    }

    // `path` opened with `flags` when it still names the directory watched as `wd`; -1 when it
    // is gone or names something else now.
    int reopen(int wd, const std::string& path, int flags) {
        auto dir = dirs_.find(wd);
        if (dir == dirs_.end()) {
            return -1;
        }
        int fd = ::open(path.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_dev != dir->second.device ||
                        info.st_ino != dir->second.inode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Watches every directory below `top` (already watched), directory before content so that
    // nothing created meanwhile is missed; `found`, when given, gets every entry found as added.
    // 0, or minus the error number of a system limit; directories that cannot be read (or are
    // gone already) are left out.
    int watchTree(int64_t id, const std::string& top, int topWd, std::vector<WatchChange>* found) {
        std::vector<std::pair<std::string, int>> stack{{top, topWd}};
        while (!stack.empty()) {
            auto [dir, dirWd] = std::move(stack.back());
            stack.pop_back();
            int fd = reopen(dirWd, dir, O_RDONLY);
            DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
            if (!listing) {
                if (fd >= 0) {
                    ::close(fd);
                }
                continue;
            }
            while (struct dirent* entry = ::readdir(listing)) {
                std::string name = entry->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
                std::string child = join(dir, name);
                bool isDir = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat info {};
                    isDir = ::fstatat(::dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
                                0 &&
                            S_ISDIR(info.st_mode);
                }
                if (found) {
                    found->push_back(WatchChange{id, dir, name, WatchAction::add, "", ""});
                }
                if (isDir && !(skip_ && skip_(name))) {
                    int wd = watchChild(id, ::dirfd(listing), name, child);
                    if (wd < 0 && isLimit(-wd)) {
                        ::closedir(listing);
                        return wd;
                    }
                    if (wd >= 0) {
                        stack.emplace_back(std::move(child), wd);
                    }
                }
            }
            ::closedir(listing);
        }
        return 0;
    }

    // The directory `name` that came into the directory `parentWd` (`parent` in watch `id`)
    // after the watch started; `content`, when given, gets what it holds.
    void followNewDirectory(int64_t id, int parentWd, const std::string& parent,
                            const std::string& name, std::vector<WatchChange>* content) {
        if (skip_ && skip_(name)) {
            return;
        }
        std::string path = join(parent, name);
        int parentFd = reopen(parentWd, parent, O_PATH);
        if (parentFd < 0) {
            return;
        }
        int wd = watchChild(id, parentFd, name, path);
        ::close(parentFd);
        int failure = wd < 0 ? -wd : -watchTree(id, path, wd, content);
        if (isLimit(failure)) {
            debug::log(debug::ERROR, "Watch " + std::to_string(id) + " does not see changes in " +
                                         path + ": " + explain(failure));
        }
    }

    void unwatch(int64_t id, int wd) {
        auto dir = dirs_.find(wd);
        if (dir == dirs_.end()) {
            return;
        }
        dir->second.paths.erase(id);
        if (dir->second.paths.empty()) {
            ::inotify_rm_watch(fd_, wd);
            dirs_.erase(dir);
        }
    }

    void unwatchAll(int64_t id) {
        Watch& watch = watches_[id];
        for (int wd : watch.wds) {
            unwatch(id, wd);
        }
        watch.wds.clear();
        watch.rootWd = -1;
    }

    // Watch `id` forgets `top` and the directories below it.
    void dropSubtree(int64_t id, const std::string& top) {
        Watch& watch = watches_[id];
        for (auto wd = watch.wds.begin(); wd != watch.wds.end();) {
            auto dir = dirs_.find(*wd);
            auto path = dir == dirs_.end() ? nullptr : &dir->second.paths;
            if (!path || !path->count(id) || isWithin(path->at(id), top)) {
                unwatch(id, *wd);
                wd = watch.wds.erase(wd);
            } else {
                ++wd;
            }
        }
    }

    void renameSubtree(int64_t id, const std::string& from, const std::string& to) {
        for (int wd : watches_[id].wds) {
            auto dir = dirs_.find(wd);
            if (dir == dirs_.end()) {
                continue;
            }
            auto path = dir->second.paths.find(id);
            if (path != dir->second.paths.end() && isWithin(path->second, from)) {
                path->second = to + path->second.substr(from.size());
            }
        }
    }

    // The paths that the watches holding `wd` know it by (a copy: handling a change may change
    // the tables).
    std::map<int64_t, std::string> ownersOf(int wd) {
        auto dir = dirs_.find(wd);
        return dir == dirs_.end() ? std::map<int64_t, std::string>() : dir->second.paths;
    }

    void run() {
        alignas(struct inotify_event) char buffer[64 * 1024];
        for (;;) {
            int timeout = -1;
            if (!movesOut_.empty()) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    movesOut_.front().at + kMovePairWait - Clock::now());
                timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
            }
            struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            int ready = ::poll(fds, 2, timeout);
            if (stopping_) {
                return;
            }
            if (ready < 0) {
                continue; // EINTR
            }
            ssize_t length = 0;
            if (fds[0].revents & POLLIN) {
                length = ::read(fd_, buffer, sizeof buffer);
            }
            std::lock_guard<std::mutex> guard(lock_);
            lastModifiedWd_ = -1;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                handle(*event);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
            flushMovesOut(Clock::now() - kMovePairWait);
        }
    }

    void handle(const struct inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            debug::log(debug::WARNING,
                       "Changes in watched directories were lost: the system's queue of change "
                       "notifications overflowed (fs.inotify.max_queued_events is " +
                           systemSetting("max_queued_events") + ").");
            return;
        }
        // The second half of a rename comes right after the first: anything else means the
        // first was a move out of the watched trees.
        if (!movesOut_.empty() &&
            !((event.mask & IN_MOVED_TO) && event.cookie == movesOut_.front().cookie)) {
            flushMovesOut(Clock::time_point::max());
        }
        if (event.mask & IN_IGNORED) {
            forget(event.wd);
            return;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            rootGone(event.wd);
            return;
        }
        std::string name = event.len ? event.name : "";
        if (name.empty() || !dirs_.count(event.wd)) {
            return;
        }
        bool isDir = event.mask & IN_ISDIR;
        if (!(event.mask & IN_MODIFY)) {
            lastModifiedWd_ = -1;
        }
        if (event.mask & IN_CREATE) {
            arrived(ownersOf(event.wd), event.wd, name, isDir, true);
        } else if (event.mask & IN_DELETE) {
            for (const auto& [id, dir] : ownersOf(event.wd)) {
                emit(id, dir, name, WatchAction::deleted);
            }
        } else if (event.mask & IN_MODIFY) {
            // A file written in many pieces before this thread caught up reports once.
            if (event.wd == lastModifiedWd_ && name == lastModifiedName_) {
                return;
            }
            lastModifiedWd_ = event.wd;
            lastModifiedName_ = name;
            for (const auto& [id, dir] : ownersOf(event.wd)) {
                emit(id, dir, name, WatchAction::modified);
            }
        } else if (event.mask & IN_MOVED_FROM) {
            movesOut_.push_back({event.cookie, event.wd, name, isDir, Clock::now()});
        } else if (event.mask & IN_MOVED_TO) {
            if (movesOut_.empty()) {
                arrived(ownersOf(event.wd), event.wd, name, isDir, false);
            } else {
                MoveOut move = std::move(movesOut_.front());
                movesOut_.clear();
                moved(move, event.wd, name);
            }
        }
    }

    // The entry `name` that came into the directory `wd` (as each of `owners` knows it): its
    // "add" for each. A directory is watched first, down to every directory below it, and only
    // then does its "add" go out: a client that makes something in it as soon as it hears of it
    // is told of that too. `reportContent`: what it already held follows its "add", as added.
    void arrived(const std::map<int64_t, std::string>& owners, int wd, const std::string& name,
                 bool isDir, bool reportContent) {
        std::vector<std::vector<WatchChange>> content(owners.size());
        if (isDir) {
            auto held = content.begin();
            for (const auto& [id, dir] : owners) {
                followNewDirectory(id, wd, dir, name, reportContent ? &*held : nullptr);
                ++held;
            }
        }
        auto held = content.begin();
        for (const auto& [id, dir] : owners) {
            emit(id, dir, name, WatchAction::add);
            for (const WatchChange& change : *held) {
                listener_(change);
            }
            ++held;
        }
    }

    void moved(const MoveOut& from, int toWd, const std::string& toName) {
        auto fromOwners = ownersOf(from.wd);
        auto toOwners = ownersOf(toWd);
        for (const auto& [id, dir] : fromOwners) {
            auto target = toOwners.find(id);
            if (target == toOwners.end()) {
                emit(id, dir, from.name, WatchAction::deleted);
                if (from.isDir) {
                    dropSubtree(id, join(dir, from.name));
                }
                continue;
            }
            emit(id, target->second, toName, WatchAction::moved, dir, from.name);
            if (from.isDir) {
                renameSubtree(id, join(dir, from.name), join(target->second, toName));
            }
        }
        // Moved in from another watch's tree.
        std::map<int64_t, std::string> entered;
        for (const auto& [id, dir] : toOwners) {
            if (!fromOwners.count(id)) {
                entered.emplace(id, dir);
            }
        }
        arrived(entered, toWd, toName, from.isDir, false);
    }

    // Moves out whose second half has not come by `before`: they left the watched trees.
    void flushMovesOut(Clock::time_point before) {
        while (!movesOut_.empty() && movesOut_.front().at <= before) {
            MoveOut move = std::move(movesOut_.front());
            movesOut_.erase(movesOut_.begin());
            for (const auto& [id, dir] : ownersOf(move.wd)) {
                emit(id, dir, move.name, WatchAction::deleted);
                if (move.isDir) {
                    dropSubtree(id, join(dir, move.name));
                }
            }
        }
    }

    // The top of a watch was removed or moved away: the path no longer names what was watched.
    // A directory below the top reports through its parent instead.
    void rootGone(int wd) {
        for (auto& [id, watch] : watches_) {
            if (watch.rootWd != wd) {
                continue;
            }
            std::filesystem::path root(watch.root);
            emit(id, root.parent_path().string(), root.filename().string(), WatchAction::deleted);
            unwatchAll(id);
        }
    }

    // The system dropped the watch (after its directory went, or after inotify_rm_watch).
    void forget(int wd) {
        auto dir = dirs_.find(wd);
        if (dir == dirs_.end()) {
            return;
        }
        for (const auto& [id, path] : dir->second.paths) {
            auto watch = watches_.find(id);
            if (watch != watches_.end()) {
                watch->second.wds.erase(wd);
                if (watch->second.rootWd == wd) {
                    watch->second.rootWd = -1;
                }
            }
        }
        dirs_.erase(dir);
    }
};

} // namespace

std::unique_ptr<DirectoryWatcher> makeDirectoryWatcher(DirectoryWatcher::Listener listener,
                                                       SkipDirectory skip) {
    return std::make_unique<InotifyWatcher>(std::move(listener), std::move(skip));
}

void __limitDirectoryWatches(size_t count) {
    watchBudget = count;
}

} // namespace fs
