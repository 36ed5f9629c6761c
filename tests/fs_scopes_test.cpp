// The filesystem scopes over every kind of filesystem method: what lies outside is neither read
// nor created, changed or deleted, whichever way the path reaches it.
#include "api/fs/api.h"
#include "support/fs_fixture.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::readAll;

namespace {

namespace stdfs = std::filesystem;

class FsScopes : public testing_support::FsTest {
protected:
    std::string S, R, O; // read-write scope, read-only scope, outside
    stdfs::perms secretPerms{};

    void SetUp() override {
        FsTest::SetUp();
        S = path("scope");
        R = path("ro");
        O = path("outside");
        dir.write("scope/a.txt", "a");
        dir.write("scope/a2.txt", "a2");
        dir.write("scope/sub/b.txt", "b");
        dir.write("scope/tree/t.txt", "t");
        dir.write("scopex.txt", "beside the scope");
        dir.write("ro/r.txt", "r");
        dir.write("outside/secret.txt", "secret");
        stdfs::create_directory_symlink(O, S + "/out-link");
        stdfs::create_symlink(O + "/secret.txt", S + "/file-link");
        stdfs::create_directory_symlink(O, S + "/tree/leak");
        secretPerms = stdfs::status(O + "/secret.txt").permissions();
        startWith(R"("filesystemScopes": {")" + S + R"(/": "read-write", ")" + R +
                  R"(": "read", ")" + path("wo") + R"(": "write"})");
    }

    // Nothing outside the read-write scope changed.
    void expectUntouched() {
        EXPECT_EQ(readAll(O + "/secret.txt"), "secret");
        EXPECT_EQ(std::distance(stdfs::directory_iterator(O), stdfs::directory_iterator()), 1);
        EXPECT_EQ(readAll(R + "/r.txt"), "r");
        EXPECT_EQ(std::distance(stdfs::directory_iterator(R), stdfs::directory_iterator()), 1);
        EXPECT_EQ(stdfs::status(O + "/secret.txt").permissions(), secretPerms);
    }
};

TEST_F(FsScopes, EveryMethodKeepsToTheScopes) {
    std::string secret = O + "/secret.txt";
    struct Case {
        const char* method;
        json data;
        std::string refused; // the path named in the refusal; empty: allowed
    } cases[] = {
        {"filesystem.readFile", {{"path", S + "/a.txt"}}, ""},
        {"filesystem.readFile", {{"path", S + "/sub/../a.txt"}}, ""},
        {"filesystem.readFile", {{"path", R + "/r.txt"}}, ""},
        {"filesystem.readFile", {{"path", secret}}, secret},
        {"filesystem.readFile", {{"path", S + "/file-link"}}, S + "/file-link"},
        {"filesystem.readBinaryFile",
         {{"path", S + "/out-link/secret.txt"}},
         S + "/out-link/secret.txt"},
        {"filesystem.readFile",
         {{"path", S + "/../outside/secret.txt"}},
         S + "/../outside/secret.txt"},
        {"filesystem.readFile", {{"path", S + "x.txt"}}, S + "x.txt"},
        {"filesystem.writeFile", {{"path", S + "/new.txt"}, {"data", "n"}}, ""},
        {"filesystem.writeFile", {{"path", S + "/not/yet/there.txt"}, {"data", "n"}}, ""},
        {"filesystem.writeFile", {{"path", R + "/r.txt"}, {"data", "w"}}, R + "/r.txt"},
        {"filesystem.writeFile", {{"path", O + "/new.txt"}, {"data", "w"}}, O + "/new.txt"},
        {"filesystem.writeFile",
         {{"path", S + "/out-link/new.txt"}, {"data", "w"}},
         S + "/out-link/new.txt"},
        {"filesystem.appendFile", {{"path", S + "/file-link"}, {"data", "w"}}, S + "/file-link"},
        {"filesystem.writeBinaryFile",
         {{"path", S + "/../outside/secret.txt"}, {"data", ""}},
         S + "/../outside/secret.txt"},
        {"filesystem.writeFile",
         {{"path", S + std::string("/x\0/../../outside/secret.txt", 28)}, {"data", "w"}},
         S + std::string("/x\0/../../outside/secret.txt", 28)},
        {"filesystem.createDirectory", {{"path", S + "/d1/d2"}}, ""},
        {"filesystem.createDirectory", {{"path", S + "/../outside/d"}}, S + "/../outside/d"},
        {"filesystem.createDirectory", {{"path", S + "/out-link/d/"}}, S + "/out-link/d"},
        {"filesystem.remove", {{"path", S + "/out-link"}}, S + "/out-link"},
        {"filesystem.remove", {{"path", secret}}, secret},
        {"filesystem.remove", {{"path", R + "/r.txt"}}, R + "/r.txt"},
        {"filesystem.readDirectory", {{"path", S}}, ""},
        {"filesystem.readDirectory", {{"path", S + "/out-link"}}, S + "/out-link"},
        {"filesystem.getStats", {{"path", secret}}, secret},
        {"filesystem.copy", {{"source", secret}, {"destination", S + "/c.txt"}}, secret},
        {"filesystem.copy",
         {{"source", S + "/a.txt"}, {"destination", O + "/c.txt"}},
         O + "/c.txt"},
        {"filesystem.copy", {{"source", S + "/a.txt"}, {"destination", R}}, R},
        {"filesystem.copy",
         {{"source", S + "/tree"}, {"destination", S + "/tree-copy"}},
         S + "/tree/leak"},
        {"filesystem.copy",
         {{"source", S + "/sub"}, {"destination", S + "/out-link"}},
         S + "/out-link"},
        {"filesystem.move", {{"source", secret}, {"destination", S + "/m.txt"}}, secret},
        {"filesystem.move",
         {{"source", S + "/a2.txt"}, {"destination", O + "/m.txt"}},
         O + "/m.txt"},
        {"filesystem.move",
         {{"source", R + "/r.txt"}, {"destination", S + "/r.txt"}},
         R + "/r.txt"},
        {"filesystem.openFile", {{"path", S + "/file-link"}}, S + "/file-link"},
        {"filesystem.createWatcher", {{"path", R}}, R},
        {"filesystem.createWatcher", {{"path", S + "/out-link"}}, S + "/out-link"},
        {"filesystem.getPermissions", {{"path", R + "/r.txt"}}, ""},
        {"filesystem.setPermissions", {{"path", R + "/r.txt"}, {"all", true}}, R + "/r.txt"},
        {"filesystem.chmod", {{"path", S + "/file-link"}, {"mode", 0777}}, S + "/file-link"},
        {"filesystem.chown", {{"path", secret}, {"uid", 0}, {"gid", 0}}, secret},
        {"filesystem.access", {{"path", secret}}, secret},
    };
    for (const auto& c : cases) {
        json answer = callNative(c.method, c.data);
        if (c.refused.empty()) {
            EXPECT_NE(answer.value("error", json::object()).value("code", ""), "CE_FS_SCOPERR")
                << c.method << " " << c.data;
            continue;
        }
        json refusal = errorReply(errors::CE_FS_SCOPERR, c.refused);
        if (std::string(c.method) == "filesystem.readDirectory") {
            refusal["returnValue"] = json::array();
        }
        EXPECT_EQ(answer, refusal) << c.method << " " << c.data;
    }
    expectUntouched();
    EXPECT_EQ(readAll(S + "/new.txt"), "n");
    EXPECT_TRUE(stdfs::is_directory(S + "/d1/d2"));
}

TEST_F(FsScopes, ScopeShapes) {
    std::string secret = O + "/secret.txt";
    struct Case {
        std::string scopes;
        std::string path;
        bool read, write;
    } cases[] = {
        {R"({"/": "read-write"})", secret, true, true},
        {R"({"/": "read"})", S + "/a.txt", true, false},
        {"{}", S + "/a.txt", false, false},
        {R"({")" + O + R"(": "write"})", secret, false, true},
        {R"({")" + secret + R"(": "read"})", secret, true, false},     // a single file
        {R"({")" + S + R"(/out-link": "read"})", secret, true, false}, // a scope through a link
        {R"({")" + S + R"(": "read-write"})", S, true, true},
        {R"({")" + S + R"(": "everything"})", S + "/a.txt", false, false},
    };
    for (const auto& c : cases) {
        startWith(R"("filesystemScopes": )" + c.scopes);
        auto allowed = [](const json& answer) {
            return answer.value("error", json::object()).value("code", "") != "CE_FS_SCOPERR";
        };
        EXPECT_EQ(allowed(callNative("filesystem.getStats", {{"path", c.path}})), c.read)
            << c.scopes << " " << c.path;
        EXPECT_EQ(allowed(callNative("filesystem.access", {{"path", c.path}, {"mode", 0}})), c.read)
            << c.scopes << " " << c.path;
        EXPECT_EQ(allowed(callNative("filesystem.setPermissions",
                                     {{"path", c.path}, {"mode", "ADD"}, {"ownerRead", true}})),
                  c.write)
            << c.scopes << " " << c.path;
    }
    expectUntouched();
}

// Another local process swaps links in the scope while the page reads, writes, copies and moves
// through them: a link to a directory ("swap", for the middle of a path) and a link to a file
// ("swap-file", for its end), each turned between a place in the scope and one outside. Whatever
// the timing, nothing outside is read, written, created or moved.
TEST_F(FsScopes, LinksSwappedMeanwhileNeverLeadOutside) {
    dir.write("scope/real/file.txt", "inside");
    dir.write("scope/real/m.txt", "m");
    std::string far = dir.write("far/file.txt", "outside");
    dir.write("far/m.txt", "outside");
    far = path("far");
    struct stat before {};
    ASSERT_EQ(::stat((far + "/file.txt").c_str(), &before), 0);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (bool inside = true; !done; inside = !inside) {
            const std::pair<const char*, std::string> links[] = {
                {"swap", inside ? "real" : far},
                {"swap-file", inside ? "real/file.txt" : far + "/file.txt"},
            };
            for (const auto& [name, target] : links) {
                // Swapped in one step, as an attacker would: the new link renamed over the old.
                std::string next = S + "/" + name + ".next";
                ::unlink(next.c_str());
                if (::symlink(target.c_str(), next.c_str()) == 0) {
                    ::rename(next.c_str(), (S + "/" + name).c_str());
                }
            }
        }
    });
    auto call = [](const char* method) {
        return [method](const json& data) { return testing_support::callController(method, data); };
    };
    auto readFile = call("filesystem.readFile");
    auto writeFile = call("filesystem.writeFile");
    auto copy = call("filesystem.copy");
    auto move = call("filesystem.move");
    auto returned = [](const json& answer) { return answer.value("returnValue", json()).dump(); };
    int insideReads = 0;
    std::string outsideSeen;
    for (int i = 0; i < 10000; ++i) {
        std::string file = i % 2 ? S + "/swap/file.txt" : S + "/swap-file";
        json read = readFile({{"path", file}});
        if (read.value("success", false)) {
            ++insideReads;
        }
        if (returned(read).find("outside") != std::string::npos) {
            outsideSeen = returned(read);
        }
        writeFile({{"path", file}, {"data", "inside"}});
        // Through the link as the source, and as the destination.
        if (i % 2) {
            copy({{"source", file}, {"destination", S + "/copy.txt"}});
        } else {
            copy({{"source", S + "/real/file.txt"}, {"destination", S + "/swap/copy.txt"}});
        }
        move({{"source", S + "/swap/m.txt"}, {"destination", S + "/swap/m2.txt"}});
        move({{"source", S + "/swap/m2.txt"}, {"destination", S + "/swap/m.txt"}});
    }
    done = true;
    swapper.join();

    EXPECT_EQ(outsideSeen, "");
    EXPECT_GT(insideReads, 0); // the race was run, not refused throughout
    EXPECT_NE(readAll(S + "/copy.txt").find("inside"), std::string::npos);
    EXPECT_EQ(readAll(far + "/file.txt"), "outside");
    EXPECT_EQ(readAll(far + "/m.txt"), "outside");
    struct stat after {};
    ASSERT_EQ(::stat((far + "/file.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::set<std::string> names;
    for (const auto& item : stdfs::directory_iterator(far)) {
        names.insert(item.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"file.txt", "m.txt"}));
    expectUntouched();
}

// The inodes that this process's change watches hold, read from the inotify descriptors' fdinfo.
std::set<ino_t> watchedInodes() {
    std::set<ino_t> inodes;
    for (const auto& fd : stdfs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (stdfs::read_symlink(fd.path(), error).string() != "anon_inode:inotify") {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            size_t at = line.find(" ino:");
            if (line.rfind("inotify ", 0) == 0 && at != std::string::npos) {
                inodes.insert(static_cast<ino_t>(std::stoull(line.substr(at + 5), nullptr, 16)));
            }
        }
    }
    return inodes;
}

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The same for change watches: a link exchanged for the watched directory ("top"), or for a
// directory below it while the tree is walked ("stable/in"), never leads a watch outside.
TEST_F(FsScopes, WatchesNeverFollowALinkSwappedInToOutside) {
    dir.write("scope/top/deep/x.txt", "x");
    dir.write("scope/stable/in/deep/x.txt", "x");
    dir.write("far/deep/y.txt", "y");
    std::string far = path("far");
    std::set<ino_t> outside{inodeOf(far), inodeOf(far + "/deep")};
    stdfs::create_directory_symlink(far, S + "/top-link");
    stdfs::create_directory_symlink(far, S + "/stable/in-link");

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done) {
            for (const std::string& name : {S + "/top", S + "/stable/in"}) {
                ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, (name + "-link").c_str(),
                            RENAME_EXCHANGE);
            }
        }
    });
    auto createWatcher = [](const json& data) {
        return testing_support::callController("filesystem.createWatcher", data);
    };
    auto removeWatcher = [](const json& data) {
        return testing_support::callController("filesystem.removeWatcher", data);
    };
    int watched = 0;
    std::string leaked;
    for (int i = 0; i < 2000 && leaked.empty(); ++i) {
        std::string top = i % 2 ? S + "/top" : S + "/stable";
        json created = createWatcher({{"path", top}});
        if (!created.value("success", false)) {
            continue;
        }
        ++watched;
        for (ino_t inode : watchedInodes()) {
            if (outside.count(inode)) {
                leaked = "watch of " + top + " holds inode " + std::to_string(inode);
            }
        }
        removeWatcher({{"id", created["returnValue"]}});
    }
    done = true;
    swapper.join();
    EXPECT_EQ(leaked, "");
    EXPECT_GT(watched, 0); // the race was run, not refused throughout
}

} // namespace
