#include "core/system/mainthread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace mainthread {
namespace {

std::thread::id mainId;

// Never destroyed: std::exit on another thread (app::exit from the server thread or an idle
// check) runs the static destructors while the main thread still waits here, and destroying
// a condition variable with a waiter blocks forever.
struct Queue {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::packaged_task<void()>> tasks;
    std::function<void()> wake;
};
Queue& state = *new Queue();
std::mutex& lock = state.lock;
std::condition_variable& arrived = state.arrived;
std::deque<std::packaged_task<void()>>& queue = state.tasks;
std::function<void()>& wake = state.wake;

bool runOne(std::unique_lock<std::mutex>& guard) {
    if (queue.empty()) {
        return false;
    }
    auto task = std::move(queue.front());
    queue.pop_front();
    guard.unlock();
    task();
    guard.lock();
    return true;
}

// Queues `task` for the main thread and wakes whichever loop serves the queue.
std::future<void> enqueue(std::packaged_task<void()> task) {
    auto done = task.get_future();
    std::function<void()> waker;
    {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(std::move(task));
        waker = wake;
    }
    if (waker) {
        waker();
    } else {
        arrived.notify_one();
    }
    return done;
}

} // namespace

void init() {
    mainId = std::this_thread::get_id();
}

bool isMainThread() {
    return std::this_thread::get_id() == mainId;
}

void runSync(const std::function<void()>& task) {
    if (isMainThread()) {
        task();
        return;
    }
    enqueue(std::packaged_task<void()>(task)).get();
}

bool runSyncFor(std::function<void()> task, std::chrono::milliseconds timeout) {
    if (isMainThread()) {
        task();
        return true;
    }
    auto done = enqueue(std::packaged_task<void()>(std::move(task)));
    if (done.wait_for(timeout) != std::future_status::ready) {
        return false;
    }
    done.get();
    return true;
}

void serveFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock);
    arrived.wait_for(guard, timeout, [] { return !queue.empty(); });
    while (runOne(guard)) {
    }
}

void drain() {
    std::unique_lock<std::mutex> guard(lock);
    while (runOne(guard)) {
    }
}

namespace {
void (*idleLoop)() = nullptr;
constexpr std::chrono::seconds kIdlePeriod(20);
} // namespace

void runIdleLoop() {
    if (idleLoop) {
        idleLoop();
    }
    for (;;) {
        serveFor(kIdlePeriod);
    }
}

void setIdleLoop(void (*loop)()) {
    idleLoop = loop;
}

void setWaker(std::function<void()> waker) {
    {
        std::lock_guard<std::mutex> guard(lock);
        wake = std::move(waker);
    }
    // Tasks queued before the switch must not wait for the next one.
    arrived.notify_one();
}

} // namespace mainthread
