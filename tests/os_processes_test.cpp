// os.execCommand, os.spawnProcess, os.updateSpawnedProcess and os.getSpawnedProcesses with real
// children, called through the router; events are recorded.
#include "core/process/programs.h"
#include "core/text/json_text.h"
#include "support/child_process.h"
#include "support/fakes.h"
#include "support/native.h"
#include "support/test_support.h"

#include <climits>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::openDescriptors;

namespace {

using testing_support::kOpenApi;

class OsProcesses : public testing_support::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Tests count on the first child having id 0, which holds only if both the table and the
        // id counter start afresh.
        os::__resetSpawnedProcesses();
    }
    void TearDown() override {
        // Children go first, while the sink they report to still exists. Then the sink puts back
        // its predecessor, and only after that is the runtime taken down.
        os::__resetSpawnedProcesses();
        sink.reset();
        RuntimeTest::TearDown();
    }

    // Starts the runtime, then records every event.
    void start(const std::string& config) {
        RuntimeTest::start(config);
        // Built in place, as a mutex and a condition variable can be neither copied nor moved.
        sink.emplace();
    }

    // The spawnedProcess events sent to the pages, by child, and how many reached extensions.
    class ProcessEvents : public events::Sink {
    public:
        // setSink() returns the sink it replaces. The destructor installs that one again, so no
        // pointer to this object is left behind as the current sink.
        ProcessEvents() : previous_(events::setSink(this)) {}
        ~ProcessEvents() override { events::setSink(previous_); }

        void toApps(const json& message) override {
            if (message["event"] != "spawnedProcess") {
                return;
            }
            // As a page that takes JSON text reads it: output kept as bytes is a string there.
            json seen = json::parse(helpers::jsonToString(message));
            std::lock_guard<std::mutex> guard(lock_);
            byChild_[seen["data"]["id"].get<int>()].push_back(seen["data"]);
            changed_.notify_all();
        }
        void toExtensions(const json& message) override {
            std::lock_guard<std::mutex> guard(lock_);
            toExtensions_ += message["event"] == "spawnedProcess";
        }
        bool toExtension(const std::string&, const json&) override { return false; }

        // The events of child `id` once its exit event has come (or what came until `timeout`).
        std::vector<json> untilExit(int id, std::chrono::milliseconds timeout) {
            // Waits until the last event of the child is its exit. On a time-out it returns what
            // has come so far, possibly nothing, which is why callers check for an empty list or
            // the last action.
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait_for(guard, timeout, [&] {
                // Looking up an id without events creates an empty list, so empty() has to be
                // tested before back().
                auto& mine = byChild_[id];
                return !mine.empty() && mine.back()["action"] == "exit";
            });
            return byChild_[id];
        }
        // A copy of the events so far, without waiting; the polling loops use it to look for
        // output of a child that is still running.
        std::vector<json> of(int id) {
            std::lock_guard<std::mutex> guard(lock_);
            return byChild_[id];
        }
        std::size_t toExtensions() {
            std::lock_guard<std::mutex> guard(lock_);
            return toExtensions_;
        }

    private:
        std::mutex lock_;
        std::condition_variable changed_;
        std::map<int, std::vector<json>> byChild_;
        std::size_t toExtensions_ = 0;
        events::Sink* previous_;
    };
    // Empty until start() is called, so its lifetime is tied to a running runtime and not to the
    // fixture object.
    std::optional<ProcessEvents> sink;

    std::vector<json> eventsUntilExit(int id, std::chrono::milliseconds timeout = 20s) {
        return sink->untilExit(id, timeout);
    }

    // One stream of a child reassembled from its events.
    static std::string joined(const std::vector<json>& events, const std::string& action) {
        std::string text;
        for (const auto& event : events) {
            // The filter also protects the conversion below: the data of an exit event is a
            // number, and reading it as a string would throw.
            if (event["action"] == action) {
                text += event["data"].get<std::string>();
            }
        }
        return text;
    }

    json spawn(const std::string& command) {
        return callNative("os.spawnProcess", {{"command", command}});
    }
};

TEST_F(OsProcesses, ExecCommandAnswers) {
    start(kOpenApi);
    // Some rows carry a rule. With envs given, HOME prints as empty ("1|"), so the environment is
    // replaced and not extended. 127 is the shell's own status for an unknown command, and the
    // call still succeeds. The byte \377 cannot occur in UTF-8 and becomes the three bytes of
    // U+FFFD.
    struct Case {
        json request;
        int exitCode;
        const char* stdOut;
        const char* stdErr;
    } cases[] = {
        {{{"command", "printf hi; printf there >&2; exit 4"}}, 4, "hi", "there"},
        {{{"command", "cat"}, {"stdIn", "from the page\n"}}, 0, "from the page\n", ""},
        {{{"command", "printf '%s|%s' \"$A\" \"$HOME\""}, {"envs", {{"A", "1"}}}}, 0, "1|", ""},
        {{{"command", "pwd"}, {"cwd", "/usr/share"}}, 0, "/usr/share\n", ""},
        {{{"command", "no-such-program-here"}}, 127, "", "not found"},
        {{{"command", "printf '\\377ok'"}}, 0, "\xEF\xBF\xBDok", ""},
    };
    for (const auto& c : cases) {
        json reply = callNative("os.execCommand", c.request);
        ASSERT_EQ(reply["success"], true) << reply;
        const json& value = reply["returnValue"];
        EXPECT_GT(value["pid"].get<int>(), 0);
        EXPECT_EQ(value["exitCode"], c.exitCode) << c.request;
        // The reply is what the page receives, invalid UTF-8 replaced.
        EXPECT_EQ(json::parse(value["stdOut"].dump(-1, ' ', false, json::error_handler_t::replace)),
                  c.stdOut)
            << c.request;
        // Searched and not compared, since shells word the message around "not found" differently.
        // An empty expectation is found in any text, so those rows do not check the error output.
        EXPECT_NE(value["stdErr"].get<std::string>().find(c.stdErr), std::string::npos);
    }
}

TEST_F(OsProcesses, BackgroundCommandsAnswerAtOnceAndKeepRunning) {
    start(kOpenApi);
    json reply =
        callNative("os.execCommand", {{"command", "exec sleep 1000"}, {"background", true}});
    ASSERT_EQ(reply["success"], true) << reply;
    // Because of exec, the shell is replaced by sleep under the same process id, so the signal
    // below ends the sleep itself.
    int pid = reply["returnValue"]["pid"];
    // No exit status exists yet, so -1 stands in its place, and the output members are present but
    // empty.
    EXPECT_EQ(reply["returnValue"],
              json({{"exitCode", -1}, {"pid", pid}, {"stdErr", ""}, {"stdOut", ""}}));
    // Signal 0 delivers nothing and only tests whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the background child runs";
    ::kill(pid, SIGKILL);
}

TEST_F(OsProcesses, BadRequestsGetClearErrors) {
    start(kOpenApi);
    // One MiB of spaces makes a single argument longer than Linux accepts, so starting /bin/sh
    // itself fails before the shell could read the command.
    std::string longLine(1024 * 1024, ' ');
    // The rows cover missing members, wrong types and starts that fail in the system. In the NUL
    // row the length 8 is given explicitly, because a string built from the literal alone would
    // end at the NUL and hold only "echo a".
    struct Case {
        const char* method;
        json request;
        json expected;
    } cases[] = {
        {"os.execCommand", json::object(), errorReply(errors::CE_RT_NATRTER, "command")},
        {"os.spawnProcess", {{"cwd", "/"}}, errorReply(errors::CE_RT_NATRTER, "command")},
        {"os.execCommand", {{"command", 5}}, errorReply(errors::CE_RT_NATRTER)},
        {"os.execCommand",
         {{"command", "true"}, {"envs", "A=1"}},
         errorReply(errors::CE_RT_NATRTER)},
        {"os.execCommand",
         {{"command", "true"}, {"envs", {{"A", 1}}}},
         errorReply(errors::CE_RT_NATRTER)},
        {"os.execCommand",
         {{"command", "pwd"}, {"cwd", "/no/such/dir"}},
         errorReply(errors::CE_OS_UNLTOSP,
                    "cannot use the working directory /no/such/dir: No such file or directory")},
        {"os.spawnProcess",
         {{"command", "env"}, {"envs", {{"A=B", "1"}}}},
         errorReply(errors::CE_OS_UNLTOSP, "invalid environment variable name \"A=B\"")},
        {"os.execCommand",
         {{"command", std::string("echo a\0b", 8)}},
         errorReply(errors::CE_OS_UNLTOSP, "the command holds a NUL byte")},
        {"os.spawnProcess",
         {{"command", longLine + "true"}},
         errorReply(errors::CE_OS_UNLTOSP, "cannot run /bin/sh: Argument list too long")},
        {"os.updateSpawnedProcess", {{"event", "exit"}}, errorReply(errors::CE_RT_NATRTER, "id")},
        {"os.updateSpawnedProcess", {{"id", 0}}, errorReply(errors::CE_RT_NATRTER, "event")},
        {"os.updateSpawnedProcess",
         {{"id", 77}, {"event", "exit"}},
         errorReply(errors::CE_OS_UNLTOUP, "77")},
        {"os.updateSpawnedProcess",
         {{"id", 1.5}, {"event", "exit"}},
         errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callNative(c.method, c.request), c.expected) << c.method << " " << c.request;
    }
    // Nothing was left running, and the runtime still serves.
    EXPECT_EQ(callNative("os.getSpawnedProcesses"),
              json({{"returnValue", json::array()}, {"success", true}}));
    // A refused start must not harm later ones, so an ordinary command is run at the end.
    EXPECT_EQ(callNative("os.execCommand", {{"command", "printf ok"}})["returnValue"]["stdOut"],
              "ok");
}

TEST_F(OsProcesses, TheAllowListIsCheckedBeforeAnythingRuns) {
    start(R"({"enableNativeAPI": true, "commandAllowList": ["printf", "/usr/bin/*"]})");
    // Each refused command would create this file if any part of it ran, so one look at the end
    // covers all rows and both methods.
    std::string marker = app.str() + "/ran";
    for (const char* method : {"os.execCommand", "os.spawnProcess"}) {
        // Each row starts with something that looks allowed or hides the real program: a second
        // command after a semicolon, pipe or line feed, a substitution, a quoted name, a path that
        // climbs out of /usr/bin, and a quote that is never closed.
        for (std::string command :
             {"touch " + marker, "printf x; touch " + marker, "printf $(touch " + marker + ")",
              "printf x | touch " + marker, "printf x\ntouch " + marker, "\"touch\" " + marker,
              "/usr/bin/../../bin/touch " + marker, std::string("printf 'x")}) {
            EXPECT_EQ(callNative(method, {{"command", command}}),
                      errorReply(errors::CE_OS_CMDNALW, command))
                << command;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    // A semicolon inside quotes is plain text and starts no second command, so the check has to
    // understand quoting and must not refuse on the character alone.
    EXPECT_EQ(callNative("os.execCommand", {{"command", "printf 'a;b'"}})["returnValue"]["stdOut"],
              "a;b");
    EXPECT_EQ(callNative("os.execCommand",
                         {{"command", "/usr/bin/env printf ok"}})["returnValue"]["stdOut"],
              "ok");
}

TEST_F(OsProcesses, SpawnedProcessesReportOutputThenExit) {
    start(kOpenApi);
    json first = spawn("printf out; printf err >&2; exit 3");
    // $$ is the shell's own process id, so this child ends by a signal and not by an exit status.
    json second = spawn("kill -TERM $$");
    ASSERT_EQ(first["success"], true) << first;
    EXPECT_EQ(first["returnValue"]["id"], 0);
    EXPECT_EQ(second["returnValue"]["id"], 1);

    auto events = eventsUntilExit(0);
    ASSERT_FALSE(events.empty());
    // The exit event has to be the last of its child: whoever sees it may rely on having all the
    // output.
    EXPECT_EQ(events.back(), json({{"action", "exit"}, {"data", 3}, {"id", 0}}));
    // The pieces are joined first, as the number of events per stream is not fixed.
    EXPECT_EQ(joined(events, "stdOut"), "out");
    EXPECT_EQ(joined(events, "stdErr"), "err");
    // A child ended by a signal reports the signal's number.
    EXPECT_EQ(eventsUntilExit(1).back()["data"], SIGTERM);
    // Every event reaches the pages and the extensions (the extensions right after the pages).
    testing_support::waitUntil([&] { return sink->toExtensions() == events.size() + 1; }, 5s);
    // The added one is the exit event of the second child, which printed nothing. If each stream
    // of the first child came in one piece, that makes three events plus one, so four.
    EXPECT_EQ(sink->toExtensions(), events.size() + 1);
    // Ended children leave the table; their ids are not given again.
    for (auto end = std::chrono::steady_clock::now() + 10s;
         !os::getSpawnedProcesses().empty() && std::chrono::steady_clock::now() < end;) {
        // The exit event may be seen before the entry has left the table, so the test polls for up
        // to ten seconds before it relies on the entry being gone.
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(callNative("os.updateSpawnedProcess", {{"id", 0}, {"event", "exit"}}),
              errorReply(errors::CE_OS_UNLTOUP, "0"));
    // Ids 0 and 1 are free again by now, yet the counter moves on, so a late update meant for an
    // old child cannot reach a new one.
    EXPECT_EQ(spawn("true")["returnValue"]["id"], 2);
}

TEST_F(OsProcesses, UpdatesWriteCloseAndStop) {
    start(kOpenApi);
    // Copies its input, then stays until it is asked to stop.
    int echo = spawn("cat; exec sleep 1000")["returnValue"]["id"];
    int cat = spawn("cat")["returnValue"]["id"];
    json listed = callNative("os.getSpawnedProcesses")["returnValue"];
    // ASSERT, because the lines below index both entries.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], echo);
    EXPECT_EQ(listed[1]["id"], cat);
    EXPECT_GT(listed[1]["pid"].get<int>(), 0);

    std::string unknown = std::to_string(echo);
    // The rows run in order and depend on each other: input is sent, then closed, then sent again.
    // Event names are matched exactly, so "STDIN" is unknown, and the error names the child's id.
    // Input without data is accepted as nothing to write.
    struct Case {
        int id;
        json update;
        json expected;
    } cases[] = {
        {echo, {{"event", "stdIn"}, {"data", "abc"}}, {{"success", true}}},
        {echo, {{"event", "stdIn"}}, {{"success", true}}},
        {echo, {{"event", "STDIN"}, {"data", "x"}}, errorReply(errors::CE_OS_UNLTOUP, unknown)},
        {echo, {{"event", "kill"}}, errorReply(errors::CE_OS_UNLTOUP, unknown)},
        {echo, {{"event", "stdInEnd"}}, {{"success", true}}},
        // Input after the end is not an error; it goes nowhere.
        {echo, {{"event", "stdIn"}, {"data", "late"}}, {{"success", true}}},
        // The end of its input ends cat.
        {cat, {{"event", "stdInEnd"}}, {{"success", true}}},
    };
    for (auto& c : cases) {
        json request = c.update;
        request["id"] = c.id;
        EXPECT_EQ(callNative("os.updateSpawnedProcess", request), c.expected) << request;
    }
    // This child got no input, so its complete history is a single exit event with status 0.
    EXPECT_EQ(eventsUntilExit(cat), json::array({{{"action", "exit"}, {"data", 0}, {"id", cat}}}));
    for (auto end = std::chrono::steady_clock::now() + 10s;
         joined(sink->of(echo), "stdOut") != "abc" && std::chrono::steady_clock::now() < end;) {
        // Interrupting earlier could end the child before cat has copied its input, and "abc"
        // would be lost.
        std::this_thread::sleep_for(5ms);
    }
    // "exit" is SIGINT to the child's group; `data` of an exit is ignored.
    EXPECT_EQ(callNative("os.updateSpawnedProcess", {{"id", echo}, {"event", "exit"}, {"data", 5}}),
              json({{"success", true}}));
    auto events = eventsUntilExit(echo);
    // "late" was accepted after the end of input but must not show up in the output.
    EXPECT_EQ(joined(events, "stdOut"), "abc");
    // The signal's number is reported; the 5 sent along with the request would appear here if it
    // were used as an exit status.
    EXPECT_EQ(events.back()["data"], SIGINT);
}

TEST_F(OsProcesses, AChildThatIgnoresTheExitRequestKeepsItsEntry) {
    start(kOpenApi);
    // The word "ready" is printed after the trap is set. The loop below waits for it, since an
    // interrupt that came before the trap would end the shell.
    int id = spawn("trap '' INT; echo ready; while :; do sleep 1; done")["returnValue"]["id"];
    for (auto end = std::chrono::steady_clock::now() + 10s;
         joined(sink->of(id), "stdOut").empty() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(callNative("os.updateSpawnedProcess", {{"id", id}, {"event", "exit"}}),
              json({{"success", true}}));
    // Success of the request means that the signal was sent, not that the child ended. The entry
    // has to stay, so that the child can still be listed and addressed.
    EXPECT_EQ(os::getSpawnedProcesses().size(), 1u);
}

TEST_F(OsProcesses, VirtualIdsWrapAndSkipLiveOnes) {
    start(kOpenApi);
    EXPECT_EQ(spawn("exec sleep 1000")["returnValue"]["id"], 0);
    // Moves the counter to the largest int, so the wrap can be tested without two billion
    // children.
    os::__setNextVirtualPid(INT_MAX);
    EXPECT_EQ(spawn("exec sleep 1000")["returnValue"]["id"], INT_MAX);
    // 0 still runs.
    EXPECT_EQ(spawn("exec sleep 1000")["returnValue"]["id"], 1);
    // A child that cannot start takes no id.
    EXPECT_EQ(
        callNative("os.spawnProcess", {{"command", "true"}, {"cwd", "/no/such"}})["error"]["code"],
        "CE_OS_UNLTOSP");
    // The last id given was 1, so getting 2 shows that the failed start above used up none.
    EXPECT_EQ(spawn("exec sleep 1000")["returnValue"]["id"], 2);
}

TEST_F(OsProcesses, LargeOutputArrivesWholeAndInOrder) {
    start(kOpenApi);
    // Text with characters of two, three and four bytes, written in pieces of 1, 3 and 5 bytes
    // and in large writes, so that characters are cut at every possible place.
    std::string line = "plain ascii, h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC \xF0\x9D\x84\x9E.\n";
    std::string small;
    // Whole lines are appended, so the files themselves never end inside a character; cuts come
    // only from the way they are written to the pipe.
    while (small.size() < 4096) {
        small += line;
    }
    std::string big;
    big.reserve(50 * 1024 * 1024 + line.size());
    while (big.size() < 50 * 1024 * 1024) {
        big += line;
    }
    std::string smallFile = app.write("small.txt", small);
    std::string bigFile = app.write("big.txt", big);
    std::string command = "dd if=" + smallFile + " bs=1 status=none; dd if=" + smallFile +
                          " bs=3 status=none; cat " + bigFile + "; dd if=" + smallFile +
                          " bs=5 status=none; dd if=" + smallFile + " bs=7 status=none >&2";
    // Standard output receives the small file in single bytes and in threes, the big file in large
    // writes, and the small file again in fives. The copy in sevens goes to the error stream,
    // which tests that the two streams do not share a held-back character.
    int id = spawn(command)["returnValue"]["id"];
    // Far more time than the default, since over 50 MiB pass through the events.
    auto events = eventsUntilExit(id, 120s);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["action"], "exit");
    EXPECT_EQ(events.back()["data"], 0);
    std::size_t largest = 0;
    for (const auto& event : events) {
        // The exit event carries a number and is skipped.
        if (event["data"].is_string()) {
            largest = std::max(largest, event["data"].get<std::string>().size());
        }
    }
    // Holding back a cut character and adding it to the next piece must not push an event over the
    // chunk size.
    EXPECT_LE(largest, os::kOutputChunkSize);
    std::string out = joined(events, "stdOut");
    EXPECT_EQ(out.size(), small.size() * 3 + big.size());
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts of more than
    // 50 MiB on a failure.
    EXPECT_TRUE(out == small + small + big + small) << "the output was changed";
    EXPECT_EQ(joined(events, "stdErr"), small);
}

// Tests the cutting function directly, without a runtime or a child, so the chunk borders are
// exact and do not depend on timing.
TEST(OsProcessesText, WholeCharactersWaitForTheirLastByte) {
    // taken[i] is what chunk i releases, and left is what is still held at the end. In the second
    // row "a\xC3" releases "a" and keeps \xC3; with "\xA9z" the whole character and the z come out
    // together.
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> taken;
        std::string left;
    } cases[] = {
        {{"ab"}, {"ab"}, ""},
        {{"a\xC3", "\xA9z"}, {"a", "\xC3\xA9z"}, ""},
        {{"\xE2", "\x82", "\xAC"}, {"", "", "\xE2\x82\xAC"}, ""},
        {{"x\xF0\x9D\x84"}, {"x"}, "\xF0\x9D\x84"},
        // Not UTF-8: passed on as it is (and replaced when sent), never held back for ever.
        {{"\x80\x80\x80\x80"}, {"\x80\x80\x80\x80"}, ""},
        {{"\xFF"}, {"\xFF"}, ""},
    };
    for (const auto& c : cases) {
        // Carried from one chunk to the next within a row, as the function keeps its unfinished
        // bytes here and not in hidden state.
        std::string pending;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(os::__takeWholeCharacters(pending, c.chunks[i].data(), c.chunks[i].size()),
                      c.taken[i]);
        }
        EXPECT_EQ(pending, c.left);
    }
}

TEST_F(OsProcesses, InputToAChildThatNeverReadsDoesNotBlockAndIsBounded) {
    start(kOpenApi);
    int id = spawn("exec sleep 1000")["returnValue"]["id"];
    // A write that waited for the child would never return; past the bound on what waits
    // unread, input is refused whole, and the caller is told.
    std::string mebibyte(1 << 20, 'z');
    int taken = 0;
    json reply;
    // The cap of 100 only ends the loop if nothing is ever refused; the bounds below then fail.
    for (; taken < 100; ++taken) {
        reply = callNative("os.updateSpawnedProcess",
                           {{"id", id}, {"event", "stdIn"}, {"data", mebibyte}});
        if (reply != json({{"success", true}})) {
            break;
        }
    }
    // Four MiB wait, and the pipe holds what the kernel took.
    EXPECT_GE(taken, 4);
    // Four writes of 1048576 bytes add up to the limit of 4194304 itself, which is still allowed.
    // A fifth fits only if the pipe has already taken enough of the earlier ones.
    EXPECT_LE(taken, 5);
    EXPECT_EQ(reply["error"]["code"], "CE_OS_UNLTOUP") << reply;
    EXPECT_NE(reply["error"]["message"].get<std::string>().find(
                  "over the limit of 4194304: nothing of this data was queued"),
              std::string::npos)
        << reply;
    // Data larger than the bound is refused even alone.
    EXPECT_EQ(
        callNative(
            "os.updateSpawnedProcess",
            {{"id", id}, {"event", "stdIn"}, {"data", std::string(5 << 20, 'y')}})["error"]["code"],
        "CE_OS_UNLTOUP");
    // The child still has megabytes of unread input waiting, and other calls must not be held up
    // by it.
    EXPECT_EQ(callNative("os.execCommand", {{"command", "printf still"}})["returnValue"]["stdOut"],
              "still");
}

TEST_F(OsProcesses, ThousandChildrenAtTheDescriptorLimit) {
    start(kOpenApi);
    // The first child starts the guard, whose socket stays open.
    callNative("os.execCommand", {{"command", "true"}});
    // Counted after the first command, so that the guard's socket belongs to the baseline and is
    // not taken for a leak at the end.
    std::size_t before = openDescriptors();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // Only the soft limit is lowered, which lets the test raise it again without privileges. It
    // leaves 600 descriptors to spend, too few for a thousand children that each need pipes.
    lowered.rlim_cur = before + 600;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    int started = 0;
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
        json reply = spawn("exec cat");
        if (reply["success"] == true) {
            ++started;
        } else {
            ++refused;
            EXPECT_EQ(reply["error"]["code"], "CE_OS_UNLTOSP");
            // A refusal has to name the real cause, the descriptor limit, and not just say that
            // the start failed.
            EXPECT_NE(reply["error"]["message"].get<std::string>().find("Too many open files"),
                      std::string::npos)
                << reply;
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_GT(started, 50);
    EXPECT_GT(refused, 0);
    // Refused starts must leave no entry behind, so the table holds exactly the children that were
    // reported as started.
    EXPECT_EQ(os::getSpawnedProcesses().size(), static_cast<std::size_t>(started));
    // Their input closed, every one ends; nothing is left open.
    for (const auto& [id, pid] : os::getSpawnedProcesses()) {
        // cat ends when its input is closed, so no signal is needed to stop the children.
        callNative("os.updateSpawnedProcess", {{"id", id}, {"event", "stdInEnd"}});
    }
    for (auto end = std::chrono::steady_clock::now() + 60s;
         !os::getSpawnedProcesses().empty() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(os::getSpawnedProcesses().empty());
    for (auto end = std::chrono::steady_clock::now() + 10s;
         openDescriptors() > before && std::chrono::steady_clock::now() < end;) {
        // Descriptors may be closed slightly after the entries have left the table, so their
        // number is polled as well.
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_LE(openDescriptors(), before);
    EXPECT_EQ(callNative("os.execCommand", {{"command", "printf ok"}})["returnValue"]["stdOut"],
              "ok");
}

} // namespace
