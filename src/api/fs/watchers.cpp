// The table of watches behind filesystem.createWatcher, and their changes as watchFile events.
#include "api/fs/api.h"
#include "api/fs/watcher.h"
#include "core/event_dispatch.h"
#include "core/text/text.h"
#include "core/text/timestamps.h"
#include "kit/kit.h"

#include <map>
#include <mutex>

namespace fs {

void __dispatchWatcherEvt(const WatchChange& change);

namespace {

const char* actionName(WatchAction action) {
    switch (action) {
    case WatchAction::add:
        return "add";
    case WatchAction::deleted:
        return "delete";
    case WatchAction::modified:
        return "modified";
    case WatchAction::moved:
        return "moved";
    }
    return "";
}

// Guards the two below. Neither is ever destroyed: the watcher's thread may still deliver a
// change while the process exits.
std::mutex watcherLock;
DirectoryWatcher* fileWatcher = nullptr;
std::map<int64_t, std::string>& watchListeners = *new std::map<int64_t, std::string>();

} // namespace

void __dispatchWatcherEvt(const WatchChange& change) {
    std::string dir = change.dir;
    nlohmann::json data{{"id", change.id},
                        {"dir", helpers::normalizePath(dir)},
                        {"filename", change.filename},
                        {"timestamp", helpers::getCurrentTimestamp()},
                        {"action", actionName(change.action)}};
    if (change.action == WatchAction::moved) {
        data["oldFilename"] = change.oldFilename;
        // A move between two directories of the tree also says where the entry was.
        if (change.oldDir != change.dir) {
            data["oldDir"] = change.oldDir;
        }
    }
    events::dispatch("watchFile", data);
}

WatchStart createWatcher(const std::string& path, const std::string& at) {
    std::lock_guard<std::mutex> guard(watcherLock);
    if (!fileWatcher) {
        fileWatcher = makeDirectoryWatcher(__dispatchWatcherEvt).release();
    }
    for (auto entry = watchListeners.begin(); entry != watchListeners.end(); ++entry) {
        if (entry->second != path) {
            continue;
        }
        if (fileWatcher->isActive(entry->first)) {
            return {entry->first, ""};
        }
        // Its directory was removed or moved away since: watch whatever the path names now.
        fileWatcher->removeWatch(entry->first);
        watchListeners.erase(entry);
        break;
    }
    WatchStart start = fileWatcher->addWatch(path, at);
    if (start.id > 0) {
        watchListeners.emplace(start.id, path);
    }
    return start;
}

bool removeWatcher(int64_t id) {
    std::lock_guard<std::mutex> guard(watcherLock);
    if (!fileWatcher || !watchListeners.count(id)) {
        return false;
    }
    fileWatcher->removeWatch(id);
    watchListeners.erase(id);
    return true;
}

std::vector<std::pair<int64_t, std::string>> getWatchers() {
    std::lock_guard<std::mutex> guard(watcherLock);
    return {watchListeners.begin(), watchListeners.end()};
}

void __removeAllWatchers() {
    std::lock_guard<std::mutex> guard(watcherLock);
    for (const auto& [id, path] : watchListeners) {
        fileWatcher->removeWatch(id);
    }
    watchListeners.clear();
}

namespace controllers {

json createWatcher(const kit::Call& call) {
    const auto& path = call.string("path");
    // The directory is reached inside the scopes and watched as reached, so that a link swapped
    // in meanwhile cannot turn the watch elsewhere.
    const fs::ResolvedPath& reached = call.reached("path");
    if (reached.path.empty()) {
        return kit::failure(errors::CE_FS_UNLCWAT, __withReason(path, ""));
    }
    WatchStart start = fs::createWatcher(path, reached.path);
    if (start.id < 1) {
        return kit::failure(errors::CE_FS_UNLCWAT, __withReason(path, start.problem));
    }
    return kit::success(start.id);
}

json removeWatcher(const kit::Call& call) {
    auto id = call.integer("id");
    if (!fs::removeWatcher(id)) {
        return kit::failure(errors::CE_FS_NOWATID, std::to_string(id));
    }
    return kit::success(id);
}

json getWatchers(const kit::Call&) {
    json list = json::array();
    for (const auto& [id, path] : fs::getWatchers()) {
        list.push_back({{"id", id}, {"path", path}});
    }
    return kit::success(std::move(list));
}

} // namespace controllers
} // namespace fs
