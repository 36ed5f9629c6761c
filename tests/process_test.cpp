// The process class with real children: sh, cat, printf and small scripts.
#include "core/process/process.h"
#include "support/test_support.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testing_support::describeDescriptors;
using testing_support::openDescriptors;
using testing_support::TempDir;

namespace {

// A child's output, collected from its thread.
struct Collected {
    std::mutex lock;
    std::string out;
    std::string err;
    std::size_t largestChunk = 0;

    process::Options options() {
        process::Options options;
        options.stdOut = [this](const char* bytes, std::size_t size) {
            std::lock_guard<std::mutex> guard(lock);
            out.append(bytes, size);
            largestChunk = std::max(largestChunk, size);
        };
        options.stdErr = [this](const char* bytes, std::size_t size) {
            std::lock_guard<std::mutex> guard(lock);
            err.append(bytes, size);
        };
        return options;
    }
};

struct Finished {
    int status;
    int signal;
    std::string out;
    std::string err;
};

Finished run(const std::string& command, process::Options extra = {}) {
    Collected collected;
    process::Options options = collected.options();
    options.cwd = extra.cwd;
    options.environment = extra.environment;
    process::Process child(process::shell(command), std::move(options));
    EXPECT_GT(child.id(), 0) << child.error();
    int status = child.wait();
    return {status, child.exitSignal(), collected.out, collected.err};
}

// Running: not ended, and not a zombie waiting for whoever inherited it.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
    for (auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(5ms)) {
        if (predicate()) {
            return true;
        }
    }
    return predicate();
}

std::string outOf(Collected& collected) {
    std::lock_guard<std::mutex> guard(collected.lock);
    return collected.out;
}

TEST(Process, StatusAndStreams) {
    struct Case {
        const char* command;
        int status;
        int signal;
        const char* out;
        const char* err;
    } cases[] = {
        {"true", 0, 0, "", ""},
        {"exit 3", 3, 0, "", ""},
        {"printf 'a b\\n'; printf oops >&2; exit 1", 1, 0, "a b\n", "oops"},
        {"printf '%s' \"$0\"", 0, 0, "/bin/sh", ""},
        {"kill -TERM $$", 15, SIGTERM, "", ""},
        {"kill -KILL $$", 9, SIGKILL, "", ""},
        {"no-such-program-here", 127, 0, "", "not found"},
    };
    for (const auto& c : cases) {
        Finished result = run(c.command);
        EXPECT_EQ(result.status, c.status) << c.command;
        EXPECT_EQ(result.signal, c.signal) << c.command;
        EXPECT_EQ(result.out, c.out) << c.command;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << c.command << ": " << result.err;
    }
}

TEST(Process, WorkingDirectoryAndEnvironment) {
    TempDir dir;
    process::Options inDir;
    inDir.cwd = dir.str();
    EXPECT_EQ(run("pwd", inDir).out, dir.str() + "\n");

    // An exact environment replaces the runtime's; without one the runtime's is inherited.
    ASSERT_EQ(::setenv("CORVANE_PROCESS_TEST", "inherited", 1), 0);
    process::Options exact;
    exact.environment = std::vector<std::string>{"A=1", "B=x=y"};
    EXPECT_EQ(run("printf '%s|%s|%s' \"$A\" \"$B\" \"$CORVANE_PROCESS_TEST\"", exact).out,
              "1|x=y|");
    EXPECT_EQ(run("printf '%s' \"$CORVANE_PROCESS_TEST\"").out, "inherited");
    ::unsetenv("CORVANE_PROCESS_TEST");
}

TEST(Process, ChildrenGetNoDescriptorsAndTheirOwnGroup) {
    // The test process holds descriptors without close-on-exec; none reaches the child.
    int leaked = ::dup(1);
    Finished fds = run("cd /proc/self/fd && echo *");
    ::close(leaked);
    // 0 to 2, and the one the listing itself opened.
    EXPECT_EQ(fds.out, "0 1 2 3\n");

    Finished group = run("printf '%s %s' $$ \"$(cut -d' ' -f5 /proc/$$/stat)\"");
    auto space = group.out.find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_EQ(group.out.substr(0, space), group.out.substr(space + 1)) << "pid and group differ";
}

TEST(Process, ChildrenStartWithDefaultSignals) {
    // The runtime may ignore or block signals for itself; a child starts afresh.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    Finished result = run("grep -E '^(SigIgn|SigBlk)' /proc/self/status");
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(result.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(Process, InputIsQueuedAndClosedInOrder) {
    Collected collected;
    process::Options options = collected.options();
    options.stdIn = true;
    process::Process cat({"cat"}, std::move(options));
    ASSERT_GT(cat.id(), 0) << cat.error();
    std::string big(3 * 1024 * 1024, 'x');
    EXPECT_TRUE(cat.write("first "));
    EXPECT_TRUE(cat.write(big));
    EXPECT_TRUE(cat.write(" last"));
    cat.closeStdin();
    // Closed: later input is refused, and cat sees the end of its input after all of it.
    EXPECT_FALSE(cat.write("late"));
    EXPECT_EQ(cat.wait(), 0);
    EXPECT_EQ(collected.out, "first " + big + " last");
}

TEST(Process, OutputArrivesWholeInChunksOfTheBufferSize) {
    TempDir dir;
    std::string data(5 * 1024 * 1024 + 7, '\0');
    std::mt19937 random(7);
    for (auto& byte : data) {
        byte = static_cast<char>(random());
    }
    std::string file = dir.write("data.bin", data);
    Collected collected;
    process::Options options = collected.options();
    options.readBufferSize = 4096;
    process::Process cat({"cat", file}, std::move(options));
    EXPECT_EQ(cat.wait(), 0);
    EXPECT_TRUE(collected.out == data) << "output differs, " << collected.out.size() << " bytes";
    EXPECT_LE(collected.largestChunk, 4096u);
}

TEST(Process, InputToAChildThatDoesNotReadNeitherBlocksNorKills) {
    // One keeps its input open and never reads it; the other closes it, so that writing fails
    // with a broken pipe, which must not end the writer.
    for (const char* command : {"exec sleep 1000", "exec 0<&-; echo closed; exec sleep 1000"}) {
        Collected collected;
        process::Options options = collected.options();
        options.stdIn = true;
        process::Process child(process::shell(command), std::move(options));
        ASSERT_GT(child.id(), 0);
        if (std::string(command).find("closed") != std::string::npos) {
            ASSERT_TRUE(waitUntil([&] { return outOf(collected) == "closed\n"; }));
        }
        // Far more than a pipe holds: a write that waited for the child would never return.
        EXPECT_TRUE(child.write(std::string(16 * 1024 * 1024, 'y')));
        child.write("more");
        child.closeStdin();
        child.kill(true);
        EXPECT_EQ(child.wait(), SIGKILL) << command;
        EXPECT_FALSE(child.write("after the end"));
    }
}

TEST(Process, SignalsReachTheWholeGroup) {
    Collected collected;
    process::Process child(process::shell("sleep 1000 & echo $!; wait"), collected.options());
    ASSERT_TRUE(waitUntil([&] { return outOf(collected).find('\n') != std::string::npos; }));
    pid_t grandchild = std::stoi(outOf(collected));
    ASSERT_TRUE(alive(grandchild));
    EXPECT_TRUE(child.signal(SIGTERM));
    EXPECT_EQ(child.wait(), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !alive(grandchild); }));
    // Reaped: nothing more is sent to a pid that may belong to another process now.
    EXPECT_FALSE(child.signal(SIGTERM));
    EXPECT_FALSE(child.kill());
}

TEST(Process, StartFailuresAreReportedNotRun) {
    TempDir dir;
    struct Case {
        std::vector<std::string> argv;
        process::Options options;
        const char* error;
    };
    process::Options missingDir;
    missingDir.cwd = dir.str() + "/missing";
    process::Options badEnv;
    badEnv.environment = std::vector<std::string>{"=x"};
    process::Options noEquals;
    noEquals.environment = std::vector<std::string>{"NAME"};
    std::vector<Case> cases;
    cases.push_back({process::shell(std::string("echo a\0b", 8)), {}, "NUL"});
    cases.push_back({process::shell("pwd"), missingDir, "No such file or directory"});
    cases.push_back({process::shell("env"), badEnv, "not NAME=value"});
    cases.push_back({process::shell("env"), noEquals, "not NAME=value"});
    cases.push_back({process::shell(std::string(1024 * 1024, ' ') + "true"), {}, "too long"});
    cases.push_back({{"no-such-program-here"}, {}, "cannot find the program"});
    cases.push_back({{dir.str()}, {}, "Permission denied"});
    cases.push_back({{}, {}, "no program"});
    std::size_t before = openDescriptors();
    for (auto& c : cases) {
        process::Process child(c.argv, c.options);
        EXPECT_EQ(child.id(), -1) << c.error;
        EXPECT_NE(child.error().find(c.error), std::string::npos) << child.error();
        EXPECT_EQ(child.wait(), -1);
        EXPECT_FALSE(child.write("x"));
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Process, HandlesLeaveNoDescriptorsBehind) {
    // The first child that ends with the runtime starts the guard, whose socket stays open.
    process::Process(process::shell("true")).wait();
    // Its thread lets go of its descriptors (the last is the eventfd that wakes it) a moment
    // after wait() returns: counted before that, a busy machine made a leak of two of nothing.
    EXPECT_TRUE(
        waitUntil([] { return describeDescriptors().find("eventfd") == std::string::npos; }));
    std::size_t before = openDescriptors();
    std::string beforeList = describeDescriptors();
    for (int i = 0; i < 100; ++i) {
        Collected collected;
        process::Options options = collected.options();
        options.stdIn = true;
        process::Process child(process::shell("cat; echo done >&2"), std::move(options));
        child.write("x");
        child.closeStdin();
        ASSERT_EQ(child.wait(), 0);
    }
    // The last child's thread lets go of its descriptors a moment after wait() returns.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() == before; })) << "before:\n"
                                                                        << beforeList << "after:\n"
                                                                        << describeDescriptors();
}

TEST(Process, ADestroyedHandleLeavesTheChildRunning) {
    pid_t pid = -1;
    {
        Collected collected;
        process::Options options = collected.options();
        options.endsWithRuntime = false;
        process::Process child(process::shell("exec sleep 1000"), std::move(options));
        pid = child.id();
    }
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(alive(pid));
    ::kill(pid, SIGKILL);
}

TEST(Process, ChildrenOutliveTheThreadThatStartedThem) {
    // The kernel's death signal follows the thread that forked; a child started from a
    // short-lived thread must not end with it.
    std::unique_ptr<process::Process> child;
    std::thread([&] {
        child = std::make_unique<process::Process>(process::shell("exec sleep 1000"));
    }).join();
    ASSERT_GT(child->id(), 0);
    EXPECT_FALSE(child->waitFor(300ms)) << "the child ended with its starting thread";
    child->kill(true);
    EXPECT_EQ(child->wait(), SIGKILL);
}

TEST(Process, EndAllEndsEveryTiedGroupEvenOneIgnoringTerm) {
    Collected stubborn;
    process::Process ignoring(process::shell("trap '' TERM; echo ready; while :; do sleep 1; done"),
                              stubborn.options());
    process::Process plain(process::shell("exec sleep 1000"));
    process::Options outliving;
    outliving.endsWithRuntime = false;
    process::Process background(process::shell("exec sleep 1000"), outliving);
    ASSERT_TRUE(waitUntil([&] { return outOf(stubborn) == "ready\n"; }));
    process::endAll(200ms);
    EXPECT_EQ(plain.waitFor(5s), SIGTERM);
    EXPECT_EQ(ignoring.waitFor(5s), SIGKILL);
    // A child meant to outlive the runtime is left alone.
    EXPECT_TRUE(alive(background.id()));
    background.kill(true);
}

} // namespace
