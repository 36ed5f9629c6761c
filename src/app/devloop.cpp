#include "app/devloop.h"

#include "api/fs/watcher.h"
#include "core/log.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace devloop {

Coalescer::Coalescer(Fire fire, std::chrono::milliseconds quiet, std::chrono::milliseconds longest)
    : fire_(std::move(fire)), quiet_(quiet), longest_(longest), thread_([this] { run(); }) {}

Coalescer::~Coalescer() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Coalescer::add(const std::string& path) {
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (paths_.empty()) {
            first_ = now;
        }
        last_ = now;
        if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) {
            paths_.push_back(path);
        }
    }
    changed_.notify_all();
}

void Coalescer::run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (true) {
        changed_.wait(guard, [&] { return stopping_ || !paths_.empty(); });
        if (stopping_) {
            return;
        }
        auto due = std::min(last_ + quiet_, first_ + longest_);
        if (std::chrono::steady_clock::now() < due) {
            changed_.wait_until(guard, due, [&] { return stopping_; });
            continue;
        }
        std::vector<std::string> burst;
        burst.swap(paths_);
        guard.unlock();
        fire_(burst);
        guard.lock();
    }
}

std::string describeChanges(const std::vector<std::string>& paths) {
    std::string names;
    std::size_t named = std::min(paths.size(), kNamedChanges);
    for (std::size_t i = 0; i < named; ++i) {
        names += (i == 0 ? "" : ", ") + paths[i];
    }
    if (paths.size() > named) {
        names += " and " + std::to_string(paths.size() - named) + " more";
    }
    return names;
}

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

bool isSkippedDirectory(const std::string& name) {
    return name == "node_modules" || name == ".git";
}

bool isIgnored(const std::string& path) {
    size_t start = 0;
    while (start < path.size() && path[start] == '/') {
        ++start;
    }
    std::string first = path.substr(start, path.find('/', start) - start);
    if (isSkippedDirectory(first) || first == ".tmp" || first == ".storage" || first == "dist") {
        return true;
    }
    for (size_t slash = path.find('/', start); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string part = path.substr(slash + 1, path.find('/', slash + 1) - slash - 1);
        if (isSkippedDirectory(part)) {
            return true;
        }
    }
    std::string name = path.substr(path.rfind('/') + 1);
    // vim probes with "4913" before it writes; editors keep swap files and backups beside.
    return endsWith(name, ".log") || endsWith(name, "~") || endsWith(name, ".swp") ||
           endsWith(name, ".swx") || name == "4913" || name.empty();
}

namespace {

class DirectoryWatch : public Watch {
public:
    explicit DirectoryWatch(Coalescer::Fire reload) : coalescer_(std::move(reload)) {}

    bool begin(const std::string& top) {
        watcher_ = fs::makeDirectoryWatcher(
            [this, top](const fs::WatchChange& change) {
                std::string dir =
                    change.dir.size() > top.size() ? change.dir.substr(top.size() + 1) : "";
                std::string path = dir.empty() ? change.filename : dir + "/" + change.filename;
                if (!isIgnored(path)) {
                    coalescer_.add(path);
                }
            },
            isSkippedDirectory);
        fs::WatchStart watch = watcher_->addWatch(top);
        if (watch.id == 0) {
            debug::log(debug::ERROR, "The application's files in " + top +
                                         " cannot be watched for changes" +
                                         (watch.problem.empty() ? "" : ": " + watch.problem) +
                                         "; its pages are not reloaded when they change.");
            return false;
        }
        return true;
    }

private:
    // Declared first, so the watcher (which reports into it) goes before it.
    Coalescer coalescer_;
    std::unique_ptr<fs::DirectoryWatcher> watcher_;
};

} // namespace

std::unique_ptr<Watch> start(const std::string& appDir, Coalescer::Fire reload) {
    std::error_code error;
    std::string top = std::filesystem::absolute(appDir, error).lexically_normal().string();
    while (top.size() > 1 && top.back() == '/') {
        top.pop_back();
    }
    auto watch = std::make_unique<DirectoryWatch>(std::move(reload));
    if (!watch->begin(top)) {
        return nullptr;
    }
    return watch;
}

} // namespace devloop
