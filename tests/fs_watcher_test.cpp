// Watchers on real directory trees: the table of watches, and every change the inotify watcher
// reports, waited for as it arrives from the watcher's thread.
#include "api/fs/watcher.h"
#include "support/fs_fixture.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;

namespace {

namespace stdfs = std::filesystem;

class FsWatchers : public testing_support::FsTest {
protected:
    void TearDown() override {
        fs::__limitDirectoryWatches(0);
        FsTest::TearDown();
    }

    int64_t watch(const std::string& where) {
        json answer = callNative("filesystem.createWatcher", {{"path", where}});
        EXPECT_TRUE(answer.contains("returnValue")) << answer;
        return answer.value("returnValue", int64_t{0});
    }

    // A change as text: "add sub:x.txt", "moved sub:new.txt from old.txt" ("from a:old.txt"
    // when it came from another directory); directories relative to `dir` ("." for itself).
    std::string describe(const json& data) const {
        auto relative = [&](const std::string& path) {
            std::string text = stdfs::path(path).lexically_relative(dir.path()).string();
            return text.empty() ? path : text;
        };
        std::string text = data["action"].get<std::string>() + " " +
                           relative(data["dir"].get<std::string>()) + ":" +
                           data["filename"].get<std::string>();
        if (data.contains("oldFilename")) {
            text += " from ";
            if (data.contains("oldDir")) {
                text += relative(data["oldDir"].get<std::string>()) + ":";
            }
            text += data["oldFilename"].get<std::string>();
        }
        return text;
    }

    std::vector<std::string> changesOf(int64_t id) const {
        std::vector<std::string> found;
        for (const auto& data : events.toAppsNamed("watchFile")) {
            if (data["id"] == id) {
                found.push_back(describe(data));
            }
        }
        return found;
    }

    // Waits until watch `id` reported every change of `wanted` (in any order, others allowed).
    // Each check reads only the events that arrived since the one before: a burst of a thousand
    // changes is a thousand checks.
    bool waitFor(int64_t id, const std::vector<std::string>& wanted) {
        std::set<std::string> missing(wanted.begin(), wanted.end());
        size_t seen = 0;
        return events.waitFor("watchFile", [&](const std::vector<json>& sent) {
            for (; seen < sent.size(); ++seen) {
                if (sent[seen]["id"] == id) {
                    missing.erase(describe(sent[seen]));
                }
            }
            return missing.empty();
        });
    }

    // After watch `probe` reports a change made after everything before, nothing earlier can
    // still be on its way: one thread reports every change, in order.
    void settle(int64_t probe, const std::string& probeDir) {
        static int n = 0;
        std::string name = "probe" + std::to_string(n++);
        dir.write(stdfs::path(probeDir).lexically_relative(dir.path()).string() + "/" + name, "");
        ASSERT_TRUE(waitFor(
            probe,
            {"add " + stdfs::path(probeDir).lexically_relative(dir.path()).string() + ":" + name}));
    }

    static void touch(const std::string& file, const std::string& content = "x") {
        std::ofstream(file, std::ios::app) << content;
    }
};

TEST_F(FsWatchers, TheTableOfWatches) {
    std::string tree = path("tree");
    EXPECT_EQ(callNative("filesystem.createWatcher", {{"path", tree}}),
              errorReply(errors::CE_FS_UNLCWAT, tree));
    stdfs::create_directory(tree);
    int64_t id = watch(tree);
    EXPECT_GT(id, 0);
    EXPECT_EQ(watch(tree), id);
    int64_t slashed = watch(tree + "/"); // another text, another watch
    EXPECT_NE(slashed, id);
    EXPECT_EQ(callNative("filesystem.getWatchers"),
              ok(json::array({json{{"id", id}, {"path", tree}},
                              json{{"id", slashed}, {"path", tree + "/"}}})));
    EXPECT_EQ(callNative("filesystem.removeWatcher", {{"id", slashed}}), ok(slashed));
    EXPECT_EQ(callNative("filesystem.removeWatcher", {{"id", slashed}}),
              errorReply(errors::CE_FS_NOWATID, std::to_string(slashed)));
    EXPECT_EQ(callNative("filesystem.getWatchers"),
              ok(json::array({json{{"id", id}, {"path", tree}}})));

    std::string file = dir.write("file.txt", "f");
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    for (const std::string& bad :
         {file, path("pipe"), std::string(), tree + std::string("\0", 1)}) {
        EXPECT_EQ(callNative("filesystem.createWatcher", {{"path", bad}}),
                  errorReply(errors::CE_FS_UNLCWAT, bad));
    }
    EXPECT_EQ(callNative("filesystem.createWatcher", json::object()),
              errorReply(errors::CE_RT_NATRTER, "path"));
    EXPECT_EQ(callNative("filesystem.removeWatcher", {{"id", "1"}}),
              errorReply(errors::CE_RT_NATRTER));
    EXPECT_EQ(callNative("filesystem.removeWatcher", {{"id", 999}}),
              errorReply(errors::CE_FS_NOWATID, "999"));
}

TEST_F(FsWatchers, EveryAction) {
    dir.write("w/sub/old.txt", "o");
    dir.write("w/a/x.txt", "x");
    stdfs::create_directory(path("elsewhere"));
    dir.write("elsewhere/in.txt", "i");
    int64_t id = watch(path("w"));

    dir.write("w/new.txt", "");
    touch(path("w/new.txt"));
    stdfs::rename(path("w/sub/old.txt"), path("w/sub/renamed.txt"));
    stdfs::rename(path("w/a/x.txt"), path("w/sub/x.txt"));
    stdfs::rename(path("w/sub/renamed.txt"), path("elsewhere/out.txt"));
    stdfs::rename(path("elsewhere/in.txt"), path("w/in.txt"));
    stdfs::remove(path("w/new.txt"));
    ASSERT_TRUE(
        waitFor(id, {"add w:new.txt", "modified w:new.txt", "moved w/sub:renamed.txt from old.txt",
                     "moved w/sub:x.txt from w/a:x.txt", "delete w/sub:renamed.txt", "add w:in.txt",
                     "delete w:new.txt"}));
    auto found = changesOf(id);
    // Nothing else, and each change reported as it happened.
    std::vector<std::string> order{"add w:new.txt",
                                   "moved w/sub:renamed.txt from old.txt",
                                   "moved w/sub:x.txt from w/a:x.txt",
                                   "delete w/sub:renamed.txt",
                                   "add w:in.txt",
                                   "delete w:new.txt"};
    std::vector<std::string> seen;
    for (const auto& change : found) {
        if (change != "modified w:new.txt") {
            seen.push_back(change);
        }
    }
    EXPECT_EQ(seen, order);

    json data = events.toAppsNamed("watchFile").front();
    EXPECT_TRUE(std::regex_match(data["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << data;
    EXPECT_FALSE(data.contains("oldFilename"));
}

TEST_F(FsWatchers, DirectoriesComingAndGoing) {
    stdfs::create_directories(path("w/keep"));
    stdfs::create_directories(path("out"));
    int64_t id = watch(path("w"));

    // A new directory's content, created before the watcher could have seen the directory.
    stdfs::create_directories(path("w/n1/n2/n3"));
    dir.write("w/n1/n2/n3/deep.txt", "d");
    dir.write("w/n1/top.txt", "t");
    ASSERT_TRUE(waitFor(id, {"add w:n1", "add w/n1:n2", "add w/n1/n2:n3", "add w/n1/n2/n3:deep.txt",
                             "add w/n1:top.txt"}));
    // ... and what comes later in it.
    dir.write("w/n1/n2/later.txt", "l");
    ASSERT_TRUE(waitFor(id, {"add w/n1/n2:later.txt"}));

    // A directory moved within the tree is followed under its new name.
    stdfs::rename(path("w/n1"), path("w/keep/m1"));
    dir.write("w/keep/m1/n2/after.txt", "a");
    ASSERT_TRUE(waitFor(id, {"moved w/keep:m1 from w:n1", "add w/keep/m1/n2:after.txt"}));

    // A directory moved out is a delete, and nothing in it is reported any more.
    stdfs::rename(path("w/keep/m1"), path("out/m1"));
    ASSERT_TRUE(waitFor(id, {"delete w/keep:m1"}));
    dir.write("out/m1/n2/gone.txt", "g");
    // A directory moved in is watched too, down to its last directory before its "add" goes out:
    // what is made in any of them once the "add" came is reported. Many directories, so that
    // a watcher that reported first and walked the tree after would still be walking.
    std::vector<std::string> made;
    for (int i = 0; i < 100; ++i) {
        std::string inner = "brought/d" + std::to_string(i) + "/inner";
        stdfs::create_directories(path("out/" + inner));
        made.push_back("add w/" + inner + ":seen.txt");
    }
    stdfs::rename(path("out/brought"), path("w/brought"));
    ASSERT_TRUE(waitFor(id, {"add w:brought"}));
    for (int i = 0; i < 100; ++i) {
        dir.write("w/brought/d" + std::to_string(i) + "/inner/seen.txt", "s");
    }
    ASSERT_TRUE(waitFor(id, made));
    for (const auto& change : changesOf(id)) {
        EXPECT_EQ(change.find("gone.txt"), std::string::npos) << change;
        EXPECT_EQ(change.find("inner:"), change.find("inner:seen.txt")) << change;
    }
    // The same for a directory created: its "add" comes once it is watched.
    stdfs::create_directory(path("w/made"));
    ASSERT_TRUE(waitFor(id, {"add w:made"}));
    dir.write("w/made/first.txt", "f");
    ASSERT_TRUE(waitFor(id, {"add w/made:first.txt"}));

    // A link back up is not followed (the tree is finite), and a removed tree reports its top.
    stdfs::create_directory_symlink(path("w"), path("w/keep/loop"));
    stdfs::remove_all(path("w/brought"));
    ASSERT_TRUE(waitFor(id, {"add w/keep:loop", "delete w/brought/d0:inner", "delete w:brought"}));
}

TEST_F(FsWatchers, RemovingTheWatchedDirectoryItself) {
    stdfs::create_directories(path("w/sub"));
    stdfs::create_directories(path("other"));
    int64_t id = watch(path("w"));
    int64_t other = watch(path("other"));
    stdfs::remove_all(path("w"));
    ASSERT_TRUE(waitFor(id, {"delete w:sub", "delete .:w"}));
    settle(other, path("other"));

    // The watcher goes on; the watch stays listed until it is removed, and the same path
    // watched again after the directory came back is a working watch.
    EXPECT_EQ(callNative("filesystem.getWatchers")["returnValue"].size(), 2u);
    stdfs::create_directories(path("w"));
    int64_t again = watch(path("w"));
    EXPECT_NE(again, id);
    dir.write("w/back.txt", "b");
    ASSERT_TRUE(waitFor(again, {"add w:back.txt"}));

    // A watched directory moved away is gone from its path too.
    stdfs::rename(path("w"), path("moved-away"));
    ASSERT_TRUE(waitFor(again, {"delete .:w"}));
    dir.write("moved-away/after.txt", "a");
    settle(other, path("other"));
    for (const auto& change : changesOf(again)) {
        EXPECT_EQ(change.find("after.txt"), std::string::npos) << change;
    }
}

TEST_F(FsWatchers, RemovedWatchesReportNothing) {
    stdfs::create_directories(path("w"));
    stdfs::create_directories(path("probe"));
    int64_t id = watch(path("w"));
    int64_t inner = watch(path("w")); // the same watch
    ASSERT_EQ(id, inner);
    stdfs::create_directories(path("w/nested"));
    int64_t nested = watch(path("w/nested")); // overlapping watches share directories
    int64_t probe = watch(path("probe"));
    dir.write("w/nested/both.txt", "b");
    ASSERT_TRUE(waitFor(id, {"add w/nested:both.txt"}));
    ASSERT_TRUE(waitFor(nested, {"add w/nested:both.txt"}));

    EXPECT_EQ(callNative("filesystem.removeWatcher", {{"id", nested}}), ok(nested));
    dir.write("w/nested/outer-only.txt", "o");
    ASSERT_TRUE(waitFor(id, {"add w/nested:outer-only.txt"}));
    EXPECT_EQ(callNative("filesystem.removeWatcher", {{"id", id}}), ok(id));
    dir.write("w/nested/nobody.txt", "n");
    dir.write("w/top.txt", "n");
    settle(probe, path("probe"));
    for (const auto& change : changesOf(nested)) {
        EXPECT_NE(change.find("both.txt"), std::string::npos) << change;
    }
    for (const auto& change : changesOf(id)) {
        EXPECT_EQ(change.find("nobody"), std::string::npos) << change;
        EXPECT_EQ(change.find("top.txt"), std::string::npos) << change;
    }
}

TEST_F(FsWatchers, ABurstOfAThousandFiles) {
    stdfs::create_directories(path("w"));
    int64_t id = watch(path("w"));
    std::vector<std::string> wanted;
    for (int i = 0; i < 1000; ++i) {
        std::string name = "f" + std::to_string(i);
        int fd = ::open(path("w/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        wanted.push_back("add w:" + name);
    }
    // Every one is reported, unless the kernel's queue overflowed, which is then logged.
    bool all = waitFor(id, wanted);
    std::string log = testing_support::readAll(app.path() / "corvanejs.log");
    EXPECT_TRUE(all || log.find("queue of change notifications overflowed") != std::string::npos);
}

TEST_F(FsWatchers, AQueueOverflowIsLogged) {
    stdfs::create_directories(path("w"));
    int64_t id = watch(path("w"));
    int a = ::open(path("w/a").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    int b = ::open(path("w/b").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_TRUE(waitFor(id, {"add w:a", "add w:b"}));
    // The watcher's thread waits in the event sink while the kernel's queue fills up; changes
    // to two files in turn are not merged.
    events.hold();
    ASSERT_EQ(::write(a, "x", 1), 1);
    ASSERT_TRUE(events.waitBlocked());
    long queue = std::stol(testing_support::readAll("/proc/sys/fs/inotify/max_queued_events"));
    for (long i = 0; i <= queue; ++i) {
        ASSERT_EQ(::write(i % 2 ? a : b, "x", 1), 1);
    }
    events.release();
    ::close(a);
    ::close(b);
    std::string line =
        "queue of change notifications overflowed (fs.inotify.max_queued_events is " +
        std::to_string(queue) + ")";
    bool logged = false;
    for (int i = 0; i < 2000 && !logged; ++i) {
        logged =
            testing_support::readAll(app.path() / "corvanejs.log").find(line) != std::string::npos;
        if (!logged) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(logged);
    // And the watch goes on.
    dir.write("w/after.txt", "a");
    EXPECT_TRUE(waitFor(id, {"add w:after.txt"}));
}

TEST_F(FsWatchers, ATreeTooLargeToWatchIsRefusedWhole) {
    for (int i = 0; i < 8; ++i) {
        stdfs::create_directories(path("big/d" + std::to_string(i) + "/e"));
    }
    stdfs::create_directories(path("small/s"));
    stdfs::create_directories(path("probe"));
    fs::__limitDirectoryWatches(6);
    int64_t probe = watch(path("probe"));
    json refused = callNative("filesystem.createWatcher", {{"path", path("big")}});
    ASSERT_TRUE(refused.contains("error")) << refused;
    EXPECT_EQ(refused["error"]["code"], "CE_FS_UNLCWAT");
    EXPECT_NE(refused["error"]["message"].get<std::string>().find(
                  path("big") + " (the tree has more directories than the system lets one user "
                                "watch (fs.inotify.max_user_watches is "),
              std::string::npos)
        << refused;
    EXPECT_EQ(callNative("filesystem.getWatchers")["returnValue"].size(), 1u);
    dir.write("big/d0/e/unseen.txt", "u");

    // The watches the refused tree had taken were given back.
    int64_t small = watch(path("small"));
    dir.write("small/s/seen.txt", "s");
    ASSERT_TRUE(waitFor(small, {"add small/s:seen.txt"}));
    settle(probe, path("probe"));
    for (const auto& data : events.toAppsNamed("watchFile")) {
        EXPECT_EQ(data["filename"].get<std::string>().find("unseen"), std::string::npos) << data;
    }
}

} // namespace
