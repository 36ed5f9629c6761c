#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// The main thread's task queue: the one way other threads get work done on the thread that owns
// the user interface. In window mode the window's event loop serves it; in the other modes the
// idle loop of start-up does.
namespace mainthread {

// Main thread, before any other thread starts.
void init();
bool isMainThread();

// Any thread. Runs `task` on the main thread and waits for it; on the main thread itself it runs
// at once. An exception thrown by the task is rethrown here.
void runSync(const std::function<void()>& task);

// Any thread. runSync that gives up waiting after `timeout` (false): the task stays queued and
// may still run later, so it must own what it uses. For paths that must not hang, such as the
// exit, when the main thread may itself be waiting for the caller.
bool runSyncFor(std::function<void()> task, std::chrono::milliseconds timeout);

// Any thread. runSync that hands back what `task` returns.
template <typename Task>
auto call(Task&& task) -> std::invoke_result_t<Task&> {
    using Result = std::invoke_result_t<Task&>;
    if constexpr (std::is_void_v<Result>) {
        runSync(task);
    } else {
        std::optional<Result> result;
        runSync([&] { result.emplace(task()); });
        return std::move(*result);
    }
}

// Main thread. Runs queued tasks, waiting up to `timeout` for the first one to arrive.
void serveFor(std::chrono::milliseconds timeout);
// Main thread. Runs every task queued so far, without waiting.
void drain();

// Main thread, for the rest of the process: serves the queue in the modes without a window. The
// platform may install a loop of its own (start-up, before the mode is presented) that also
// serves what its services need meanwhile, such as the window system's messages.
[[noreturn]] void runIdleLoop();
void setIdleLoop(void (*loop)());

// Main thread. While an event loop owns the main thread, `waker` is called (on any thread) after
// each task is queued and must make the loop call drain() soon. An empty function restores the
// idle loop's own waiting.
void setWaker(std::function<void()> waker);

} // namespace mainthread
