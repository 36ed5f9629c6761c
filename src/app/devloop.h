#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The development loop of start-up (--watch): the application's files are watched, and a burst
// of changes to them (an editor's save-all, a bundler's output) reloads its pages once.
namespace devloop {

// How long a burst must be quiet before it counts as one change, and how long a burst that never
// goes quiet waits at most.
constexpr std::chrono::milliseconds kQuiet(60);
constexpr std::chrono::milliseconds kLongest(400);

// Changes handed in on any thread, handed on in bursts: `fire` runs on the coalescer's own thread
// with the paths of one burst (each once, in the order they first changed).
class Coalescer {
public:
    using Fire = std::function<void(const std::vector<std::string>& paths)>;
    explicit Coalescer(Fire fire, std::chrono::milliseconds quiet = kQuiet,
                       std::chrono::milliseconds longest = kLongest);
    ~Coalescer();
    Coalescer(const Coalescer&) = delete;
    Coalescer& operator=(const Coalescer&) = delete;

    void add(const std::string& path);

private:
    void run();

    Fire fire_;
    std::chrono::milliseconds quiet_;
    std::chrono::milliseconds longest_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> paths_;
    std::chrono::steady_clock::time_point first_;
    std::chrono::steady_clock::time_point last_;
    bool stopping_ = false;
    std::thread thread_;
};

// The changed files as the log names them: the first kNamedChanges, then how many more ("a.js,
// b.css and 29998 more"), so that a bundler's output of thousands of files is one short line.
constexpr std::size_t kNamedChanges = 10;
std::string describeChanges(const std::vector<std::string>& paths);

// Whether a change at `path` (relative to the application directory, "/"-separated) is the
// runtime's own writing or tooling rather than the application: .tmp, .storage, logs,
// node_modules, .git, the build's dist/ and editors' swap and backup files.
bool isIgnored(const std::string& path);
// Directories never watched at all (their trees can be large): node_modules and .git.
bool isSkippedDirectory(const std::string& name);

// The watch of an application directory; once it is gone, nothing more is reported.
class Watch {
public:
    virtual ~Watch() = default;
};

// Watches `appDir` and calls `reload` with the changed paths (relative to it) of every burst.
// Null, with the reason in the log, when the directory cannot be watched.
std::unique_ptr<Watch> start(const std::string& appDir, Coalescer::Fire reload);

} // namespace devloop
