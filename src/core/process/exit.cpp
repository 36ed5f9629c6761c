#include "core/process/exit.h"

#include "core/system/mainthread.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace app {
namespace {
// Never destroyed: exit runs while other threads may still use what the hooks touch.
std::vector<std::function<void()>>& hooks = *new std::vector<std::function<void()>>();
std::mutex& exiting = *new std::mutex();
} // namespace

void onExit(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(exiting);
    hooks.push_back(std::move(hook));
}

namespace {

// A second end (an idle check racing app.exit) waits here until the first ends the process.
void takeTheEnd() {
    if (!exiting.try_lock()) {
        // The main thread, back from a window that the first exit closed, goes on serving what
        // that exit still asks of it (removing the tray icon): waiting here, it would keep the
        // first exit waiting for it until that gave up.
        if (mainthread::isMainThread()) {
            mainthread::runIdleLoop();
        }
        exiting.lock();
    }
}

void runHooks() {
    for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook) {
        try {
            (*hook)();
        } catch (...) {
            // The process ends with its status whatever a hook met.
        }
    }
}

} // namespace

void exit(int status) {
    takeTheEnd();
    runHooks();
    // Other threads (the server loop, idle checks, readers) may still run: quick_exit ends the
    // process without destroying the objects they use. Log lines reach the file as they are
    // written; standard output is flushed here.
    std::fflush(nullptr);
    std::quick_exit(status);
}

void replaceProcess(const std::function<void()>& become) {
    takeTheEnd();
    runHooks();
    std::fflush(nullptr);
    try {
        become();
    } catch (...) {
        // Ends as below.
    }
    std::quick_exit(1);
}

int getProcessId() {
    return static_cast<int>(::getpid());
}

} // namespace app
