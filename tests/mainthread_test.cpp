// The main thread's queue: a bounded hand-over that gives up without losing the task.
#include "core/system/mainthread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(MainThread, ABoundedHandOverGivesUpAndTheTaskStillRunsLater) {
    mainthread::init();
    std::atomic<int> ran{0};
    EXPECT_TRUE(mainthread::runSyncFor([&] { ++ran; }, 0ms))
        << "on the main thread it runs at once";
    EXPECT_EQ(ran, 1);

    // Nobody serves the queue: the caller stops waiting, the task stays queued.
    bool answered = true;
    std::thread caller([&] { answered = mainthread::runSyncFor([&] { ++ran; }, 50ms); });
    caller.join();
    EXPECT_FALSE(answered);
    EXPECT_EQ(ran, 1);
    mainthread::drain();
    EXPECT_EQ(ran, 2);

    // Served in time, the caller gets its answer.
    std::atomic<bool> done{false};
    std::thread served([&] {
        answered = mainthread::runSyncFor([&] { ++ran; }, 10s);
        done = true;
    });
    while (!done) {
        mainthread::serveFor(5ms);
    }
    served.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(ran, 3);
}

} // namespace
