// Directories, copy, move, stats and path computations through the native methods.
#include "api/fs/api.h"
#include "support/fs_fixture.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::readAll;

namespace {

namespace stdfs = std::filesystem;

class FsDirectories : public testing_support::FsTest {
protected:
    // The listing of a readDirectory answer as "type name" texts, sorted.
    static std::vector<std::string> names(const json& answer) {
        std::vector<std::string> found;
        for (const auto& entry : answer.at("returnValue")) {
            found.push_back(entry["type"].get<std::string>() + " " +
                            entry["path"].get<std::string>());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(FsDirectories, ReadDirectory) {
    dir.write("list/a.txt", "a");
    dir.write("list/s/b.txt", "b");
    stdfs::create_directory_symlink(path("list"), path("list/s/loop")); // a link back up
    ASSERT_EQ(::mkfifo(path("list/pipe").c_str(), 0600), 0);
    std::string list = path("list");
    using V = std::vector<std::string>;
    EXPECT_EQ(
        names(callNative("filesystem.readDirectory", {{"path", list}})),
        (V{"DIRECTORY " + list + "/s", "FILE " + list + "/a.txt", "OTHER " + list + "/pipe"}));
    EXPECT_EQ(
        names(callNative("filesystem.readDirectory", {{"path", list + "/"}, {"recursive", true}})),
        (V{"DIRECTORY " + list + "/s", "DIRECTORY " + list + "/s/loop", "FILE " + list + "/a.txt",
           "FILE " + list + "/s/b.txt", "OTHER " + list + "/pipe"}));
    json entry = callNative("filesystem.readDirectory", {{"path", list + "/s"}})["returnValue"][0];
    EXPECT_EQ(entry["entry"], entry["path"].get<std::string>().substr(list.size() + 3));

    json missing = errorReply(errors::CE_FS_NOPATHE, path("nope"));
    missing["returnValue"] = json::array();
    EXPECT_EQ(callNative("filesystem.readDirectory", {{"path", path("nope")}}), missing);
    json noPath = errorReply(errors::CE_RT_NATRTER, "path");
    noPath["returnValue"] = json::array();
    EXPECT_EQ(callNative("filesystem.readDirectory", json::object()), noPath);
    // A file where a directory is expected fails in the listing itself.
    EXPECT_EQ(callNative("filesystem.readDirectory", {{"path", list + "/a.txt"}}),
              errorReply(errors::CE_RT_NATRTER));

    // So does a directory its user may not read, rather than looking empty; one below the listed
    // directory is listed without its contents.
    dir.write("shut/inner/x.txt", "x");
    stdfs::permissions(dir.path(), stdfs::perms::others_read | stdfs::perms::others_exec,
                       stdfs::perm_options::add);
    stdfs::permissions(path("shut"), stdfs::perms::owner_all | stdfs::perms::others_read |
                                         stdfs::perms::others_exec);
    stdfs::permissions(path("shut/inner"), stdfs::perms::owner_all);
    EXPECT_TRUE(testing_support::asUnprivileged([&] {
        try {
            testing_support::callController("filesystem.readDirectory",
                                            {{"path", path("shut/inner")}});
            return false;
        } catch (const stdfs::filesystem_error&) {
        }
        json listed = testing_support::callController(
            "filesystem.readDirectory", {{"path", path("shut")}, {"recursive", true}});
        return listed["returnValue"].size() == 1 && listed["returnValue"][0]["entry"] == "inner";
    }));
}

TEST_F(FsDirectories, CreateAndRemove) {
    std::string abc = path("a/b/c");
    EXPECT_EQ(callNative("filesystem.createDirectory", {{"path", abc}}),
              message("Directory " + abc + " was created"));
    EXPECT_TRUE(stdfs::is_directory(abc));
    EXPECT_EQ(callNative("filesystem.createDirectory", {{"path", abc}}),
              errorReply(errors::CE_FS_DIRCRER, abc));
    EXPECT_EQ(callNative("filesystem.createDirectory", {{"path", path("t/")}}),
              message("Directory " + path("t/") + " was created"));
    std::string file = dir.write("f.txt", "f");
    EXPECT_EQ(callNative("filesystem.createDirectory", {{"path", file + "/d"}}),
              errorReply(errors::CE_RT_NATRTER));
    std::string withNul = path("n") + std::string("\0x", 2);
    EXPECT_EQ(callNative("filesystem.createDirectory", {{"path", withNul}}),
              errorReply(errors::CE_FS_DIRCRER, withNul));
    EXPECT_FALSE(stdfs::exists(path("n")));

    dir.write("a/b/c/deep.txt", "d");
    stdfs::create_directory_symlink(path("t"), path("a/link")); // removed, not followed
    EXPECT_EQ(callNative("filesystem.remove", {{"path", path("a")}}),
              message(path("a") + " was removed"));
    EXPECT_FALSE(stdfs::exists(path("a")));
    EXPECT_TRUE(stdfs::is_directory(path("t")));
    EXPECT_EQ(callNative("filesystem.remove", {{"path", path("a")}}),
              errorReply(errors::CE_FS_REMVERR, path("a")));
    EXPECT_EQ(callNative("filesystem.remove", {{"path", file}}), message(file + " was removed"));
    for (const std::string& bad : {std::string(), path("t") + std::string("\0", 1)}) {
        EXPECT_EQ(callNative("filesystem.remove", {{"path", bad}}),
                  errorReply(errors::CE_FS_REMVERR, bad));
    }
    EXPECT_TRUE(stdfs::is_directory(path("t")));
}

TEST_F(FsDirectories, Copy) {
    auto tree = [&](const std::string& top) {
        dir.write(top + "/a.txt", "a");
        dir.write(top + "/s/b.txt", "b");
    };
    tree("src");
    std::string src = path("src");
    std::string ok = "Copy operation was successful";
    struct Case {
        json options;
        std::string existing; // content of dst/a.txt before the copy; "" for no dst
        std::string a;        // dst/a.txt afterwards
        bool subdirectory;    // dst/s/b.txt copied (unless the copy fails)
    } cases[] = {
        {json::object(), "", "a", true},
        {{{"recursive", false}}, "", "a", false},
        {json::object(), "old", "a", true}, // overwrites by default
        {{{"skip", true}}, "old", "old", true},
        {{{"skip", true}, {"overwrite", true}}, "old", "old", true},
        {{{"overwrite", false}}, "old", "old", false}, // fails at the existing file
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string dst = path("dst" + std::to_string(n++));
        if (!c.existing.empty()) {
            dir.write(stdfs::path(dst).filename().string() + "/a.txt", c.existing);
        }
        json input = c.options;
        input["source"] = src;
        input["destination"] = dst;
        bool fails = c.options.value("overwrite", true) == false && !c.options.value("skip", false);
        EXPECT_EQ(callNative("filesystem.copy", input),
                  fails ? errorReply(errors::CE_FS_COPYERR, src + " -> " + dst) : message(ok))
            << input;
        EXPECT_EQ(readAll(dst + "/a.txt"), c.a) << input;
        if (!fails) {
            EXPECT_EQ(stdfs::exists(dst + "/s/b.txt"), c.subdirectory) << input;
        }
    }

    // A file: to a new name, into an existing directory, onto itself.
    EXPECT_EQ(
        callNative("filesystem.copy", {{"source", src + "/a.txt"}, {"destination", path("f.txt")}}),
        message(ok));
    EXPECT_EQ(readAll(path("f.txt")), "a");
    EXPECT_EQ(callNative("filesystem.copy",
                         {{"source", src + "/a.txt"}, {"destination", path("dst0/s")}}),
              message(ok));
    EXPECT_EQ(readAll(path("dst0/s/a.txt")), "a");

    // Links are followed: the copy holds the content, not the link.
    stdfs::create_symlink(src + "/a.txt", path("link.txt"));
    EXPECT_EQ(callNative("filesystem.copy",
                         {{"source", path("link.txt")}, {"destination", path("g.txt")}}),
              message(ok));
    EXPECT_FALSE(stdfs::is_symlink(path("g.txt")));

    // Failures leave nothing new behind the source's back.
    stdfs::create_directory_symlink(src, path("src/s/loop"));
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    struct Bad {
        std::string source, destination;
    } bad[] = {
        {path("missing"), path("x")},
        {src, src},
        {src, src + "/s/inside"},                // into itself
        {src, path("looped")},                   // its link leads back to its own top
        {src + "/a.txt", src + "/a.txt"},        // onto itself
        {src + "/a.txt", path("missing/dir/x")}, // no parent
        {path("pipe"), path("p2")},              // not a regular file
        {src + "/a.txt", path("pipe")},          // would wait for a reader
        {src, path("f.txt")},                    // a directory onto a file
        {std::string(), path("x")},
        {src + std::string("/a.txt\0", 7), path("x")},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(
            callNative("filesystem.copy", {{"source", b.source}, {"destination", b.destination}}),
            errorReply(errors::CE_FS_COPYERR, b.source + " -> " + b.destination))
            << b.source << " -> " << b.destination;
    }
    EXPECT_FALSE(stdfs::exists(src + "/s/inside"));
    EXPECT_FALSE(stdfs::exists(path("x")));
    EXPECT_EQ(readAll(src + "/a.txt"), "a");
}

TEST_F(FsDirectories, Move) {
    dir.write("a.txt", "a");
    dir.write("b.txt", "b");
    dir.write("d/inside.txt", "i");
    dir.write("full/x.txt", "x");
    stdfs::create_directory(path("empty"));
    std::string ok = "File move operation was successful";
    auto moveIt = [](const std::string& source, const std::string& destination) {
        return callNative("filesystem.move", {{"source", source}, {"destination", destination}});
    };
    EXPECT_EQ(moveIt(path("a.txt"), path("b.txt")), message(ok)); // replaces the file
    EXPECT_EQ(readAll(path("b.txt")), "a");
    EXPECT_FALSE(stdfs::exists(path("a.txt")));
    EXPECT_EQ(moveIt(path("d"), path("e")), message(ok));
    EXPECT_EQ(readAll(path("e/inside.txt")), "i");

    struct Bad {
        std::string source, destination;
    } bad[] = {
        {path("missing"), path("x")},
        {path("b.txt"), path("full")}, // a file onto a directory
        {path("e"), path("full")},     // onto a directory that is not empty
        {path("e"), path("e/sub")},    // into itself
        {path("b.txt"), path("nope/b.txt")},
        {path("b.txt"), path("x") + std::string("\0", 1)},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(moveIt(b.source, b.destination),
                  errorReply(errors::CE_FS_MOVEERR, b.source + " -> " + b.destination))
            << b.source << " -> " << b.destination;
    }
    EXPECT_EQ(readAll(path("b.txt")), "a");
    EXPECT_EQ(readAll(path("full/x.txt")), "x");
    EXPECT_FALSE(stdfs::exists(path("x")));
}

TEST_F(FsDirectories, Stats) {
    std::string file = dir.write("five.txt", "12345");
    json stats = callNative("filesystem.getStats", {{"path", file}})["returnValue"];
    EXPECT_EQ(stats["size"], 5);
    EXPECT_EQ(stats["isFile"], true);
    EXPECT_EQ(stats["isDirectory"], false);
    json folder = callNative("filesystem.getStats", {{"path", dir.str()}})["returnValue"];
    EXPECT_EQ(folder["isFile"], false);
    EXPECT_EQ(folder["isDirectory"], true);
    for (const char* time : {"createdAt", "modifiedAt"}) {
        EXPECT_EQ(folder[time].get<int64_t>() % 1000, 0);
        EXPECT_GT(folder[time].get<int64_t>(), 1600000000000);
    }
    json device = callNative("filesystem.getStats", {{"path", "/dev/null"}})["returnValue"];
    EXPECT_EQ(device["isFile"], false);
    EXPECT_EQ(device["isDirectory"], false);
    for (const std::string& bad : {path("missing"), std::string(), file + std::string("\0", 1)}) {
        EXPECT_EQ(callNative("filesystem.getStats", {{"path", bad}}),
                  errorReply(errors::CE_FS_NOPATHE, bad));
    }
}

TEST_F(FsDirectories, PathComputations) {
    std::string cwd = stdfs::current_path().string();
    dir.write("real/x.txt", "x");
    stdfs::create_directory_symlink(path("real"), path("link"));
    std::string real = stdfs::canonical(path("real")).string();
    struct Case {
        const char* method;
        json data;
        json expected;
    } cases[] = {
        {"filesystem.getAbsolutePath", {{"path", "/a/../b"}}, "/a/../b"},
        {"filesystem.getAbsolutePath", {{"path", "x/./y"}}, cwd + "/x/./y"},
        {"filesystem.getRelativePath", {{"path", "/a/b/c"}, {"base", "/a/d"}}, "../b/c"},
        {"filesystem.getRelativePath",
         {{"path", path("link/x.txt")}, {"base", path("real")}},
         "x.txt"},
        {"filesystem.getRelativePath", {{"path", cwd + "/q"}}, "q"},
        {"filesystem.getPathParts",
         {{"path", "/home/u/file.tar.gz"}},
         {{"rootName", ""},
          {"rootDirectory", "/"},
          {"rootPath", "/"},
          {"relativePath", "home/u/file.tar.gz"},
          {"parentPath", "/home/u"},
          {"filename", "file.tar.gz"},
          {"stem", "file.tar"},
          {"extension", ".gz"}}},
        {"filesystem.getPathParts",
         {{"path", "rel"}},
         {{"rootName", ""},
          {"rootDirectory", ""},
          {"rootPath", ""},
          {"relativePath", "rel"},
          {"parentPath", ""},
          {"filename", "rel"},
          {"stem", "rel"},
          {"extension", ""}}},
        {"filesystem.getJoinedPath", {{"paths", {"/a", "b", "/c"}}}, "/c"},
        {"filesystem.getJoinedPath", {{"paths", {"/a/b", "../c", "./d"}}}, "/a/c/d"},
        {"filesystem.getJoinedPath", {{"paths", {path("link"), "x.txt"}}}, real + "/x.txt"},
        {"filesystem.getJoinedPath", {{"paths", {"rel"}}}, cwd + "/rel"},
        {"filesystem.getNormalizedPath", {{"path", "/a/b/"}}, "/a/b"},
        {"filesystem.getNormalizedPath", {{"path", "/"}}, "/"},
        {"filesystem.getNormalizedPath", {{"path", "/a//"}}, "/a/"},
        {"filesystem.getUnnormalizedPath", {{"path", "/a/b/"}}, "/a/b/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callNative(c.method, c.data), ok(c.expected)) << c.method << " " << c.data;
    }
    for (const json& paths : {json("/a"), json({"/a", 1})}) {
        EXPECT_EQ(callNative("filesystem.getJoinedPath", {{"paths", paths}}),
                  errorReply(errors::CE_RT_NATRTER))
            << paths;
    }
    for (const char* method : {"filesystem.getAbsolutePath", "filesystem.getPathParts",
                               "filesystem.getRelativePath", "filesystem.getNormalizedPath"}) {
        EXPECT_EQ(callNative(method, json::object()), errorReply(errors::CE_RT_NATRTER, "path"))
            << method;
    }
}

} // namespace
