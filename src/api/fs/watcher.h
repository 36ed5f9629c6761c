#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Watching directory trees for changes: the table of watches behind filesystem.createWatcher,
// and the platform's recursive directory watcher under it.
namespace fs {

enum class WatchAction { add = 1, deleted = 2, modified = 3, moved = 4 };

// One change in a watched tree.
struct WatchChange {
    int64_t id = 0;       // the watch
    std::string dir;      // the directory the entry is in, absolute, without a trailing "/"
    std::string filename; // the entry's name in `dir`
    WatchAction action = WatchAction::add;
    std::string oldFilename; // "moved": the entry's previous name
    std::string oldDir;      // "moved": the directory it was in
};

struct WatchStart {
    int64_t id = 0;      // positive; 0 when the path cannot be watched
    std::string problem; // why, when the cause is not the path itself (a system limit)
};

// A recursive watcher over the platform's change notifications, with a thread of its own that
// hands every change to the listener. It watches every directory of a tree, also those created
// or moved into it later (a directory's "add" comes once it and every directory below it are
// watched); a directory moved out of the tree or removed stops being watched.
// Moves within one watch come as one "moved"; an entry moved out of a watch comes as "delete",
// one moved in as "add". The watched directory itself being removed or moved away comes as its
// "delete" (in its parent directory), after which the watch reports nothing more.
class DirectoryWatcher {
public:
    using Listener = std::function<void(const WatchChange&)>;
    virtual ~DirectoryWatcher() = default;
    // Any thread. Watches the directory `path` and the tree below it, links below the top never
    // followed. `at`, when given, names the same directory for opening it (a path through a
    // descriptor that holds it); changes still name it `path`. A tree that needs more watches
    // than the system grants is not watched at all.
    virtual WatchStart addWatch(const std::string& path, const std::string& at = "") = 0;
    // Any thread. Once it returns, no change of that watch reaches the listener.
    virtual bool removeWatch(int64_t id) = 0;
    // Whether the watch still follows its directory (false once that was removed or moved away).
    virtual bool isActive(int64_t id) = 0;
};

// The listener runs on the watcher's thread, one change at a time, in the order of the changes.
// Directories below a watched one whose name `skip` accepts are not watched, nor anything in them
// (their own creation or removal is still reported in their parent).
using SkipDirectory = std::function<bool(const std::string& name)>;
std::unique_ptr<DirectoryWatcher> makeDirectoryWatcher(DirectoryWatcher::Listener listener,
                                                       SkipDirectory skip = {});
// Tests only: the system's limit of directory watches is made to be `count` more than the
// watches this process has now (0: the system's own limit again).
void __limitDirectoryWatches(size_t count);

// The watches of filesystem.createWatcher, by id, each with its path as given.
// Same path text as a watch that is active: that watch's id. `at` as for addWatch.
WatchStart createWatcher(const std::string& path, const std::string& at = "");
bool removeWatcher(int64_t id);
std::vector<std::pair<int64_t, std::string>> getWatchers();
// Removes every watch (the runtime's reset for tests).
void __removeAllWatchers();

} // namespace fs
