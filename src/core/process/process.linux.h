#pragma once

// What the files of child processes share on Linux: the state a handle and the child's thread
// share, the registry of the children tied to the runtime, and the guard that ends their groups.
#include "core/process/process.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace process {

// Shared by the handle and the child's thread, which outlives a handle destroyed early.
struct Process::State {
    pid_t pid = -1;
    int pidfd = -1;
    int wakeFd = -1;
    std::string error;
    bool endsWithRuntime = true;
    std::size_t readBufferSize = 131072;
    Output stdOut;
    Output stdErr;
    std::function<void(int)> onExit;
    std::thread::id ioThread;

    // Owned by the child's thread.
    int outFd = -1;
    int errFd = -1;

    std::mutex lock;
    std::condition_variable changed;
    int inFd = -1;
    bool inOpen = false;
    bool inCloseRequested = false;
    std::deque<std::string> pending;
    std::size_t pendingOffset = 0;
    // The bytes of `pending` not yet written.
    std::size_t pendingBytes = 0;
    bool reaped = false;
    bool finished = false;
    int status = -1;
    int signal = 0;

    // Held while a callback runs, so that a handle destroyed on another thread waits for it.
    std::mutex deliver;
    std::atomic<bool> detached{false};

    ~State();
    void wake() const;
};

// Children that end with the runtime and have not been reaped yet. Never destroyed: endAll may
// run while the process exits.
struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_set<std::shared_ptr<Process::State>> live;
    // While endAll runs, children are not reaped, so that a group id stays theirs until it has
    // been signalled.
    bool ending = false;
    std::mutex endAllLock;
};
Registry& __registry();

enum GuardOperation : int32_t { guardForget, guardWatch, guardForgetAll };
// Tells the guard to watch or forget a child's process group. Called with the registry's lock
// held; the guard is started on first use.
void __tellGuard(GuardOperation operation, pid_t group);

// The child's thread: reads its output, writes its queued input, notices its end, reaps it.
void __serveChild(std::shared_ptr<Process::State> shared);

// The kernel's own sigaction record: the child and the guard set their signals with the raw
// system call, as nothing of the C library may run there.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// Closes `fd` when it is open and marks it closed.
void __closeFd(int& fd);

} // namespace process
