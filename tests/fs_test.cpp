#include "core/files/files.h"
#include "core/files/read_at.h"
#include "core/system/user.h"
#include "support/test_support.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::TempDir;
namespace stdfs = std::filesystem;

namespace {

TEST(FileLayer, ReadAppliesTheWindowRule) {
    TempDir dir;
    std::string file = dir.write("ten.bin", std::string("01234\0"
                                                        "6789",
                                                        10));
    struct Case {
        int64_t pos, size;
        std::string data;
    } cases[] = {
        {4, 100,
         std::string("4\0"
                     "6789",
                     6)},
        {10, -1, ""},
        {-3, 2, "01"},
        {20, 5, ""},
        {-1, -1,
         std::string("01234\0"
                     "6789",
                     10)},
        {3, 0, ""},
        {0, INT64_MAX,
         std::string("01234\0"
                     "6789",
                     10)},
        {INT64_MAX, INT64_MAX, ""},
        {INT64_MIN, 3, "012"},
        {9, INT64_MIN, "9"},
    };
    for (const auto& c : cases) {
        auto result = fs::readFile(file, {c.pos, c.size});
        EXPECT_EQ(result.status, errors::CE_ST_OK) << c.pos << "," << c.size;
        EXPECT_EQ(result.data, c.data) << c.pos << "," << c.size;
        EXPECT_EQ(result.size, 10) << c.pos << "," << c.size;
    }
}

// The positioned read under every file and bundle read: it appends exactly the bytes read to
// what the string held, short or long, however its buffer had to grow, and nothing on failure.
TEST(FileLayer, PositionedReadAppendsExactlyTheBytesRead) {
    TempDir dir;
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 131 % 251);
    }
    int fd = ::open(dir.write("big.bin", content).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Case {
        int64_t offset;
        size_t length;
        std::string before;
    } cases[] = {
        {0, 0, "kept"},
        {0, 5, ""},
        {7, 15, "xyz"},
        {3, 5, std::string(20, 'x')}, // grows to twice the capacity, more than asked for
        {123, 65536, std::string(70000, 'x')},
        {0, 100000, ""},
        {99990, 100, "head"},
        {100000, 10, "kept"},
    };
    for (const auto& c : cases) {
        std::string data = c.before;
        EXPECT_TRUE(fs::__appendAt(fd, c.offset, c.length, data)) << c.offset << "+" << c.length;
        EXPECT_EQ(data, c.before + content.substr(static_cast<size_t>(c.offset), c.length))
            << c.offset << "+" << c.length;
    }
    ::close(fd);

    std::string data = "kept";
    EXPECT_FALSE(fs::__appendAt(-1, 0, 10, data));
    EXPECT_EQ(data, "kept");
    int directory = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    data = std::string(100, 'x');
    EXPECT_FALSE(fs::__appendAt(directory, 0, 10, data));
    EXPECT_EQ(data, std::string(100, 'x'));
    ::close(directory);
}

TEST(FileLayer, ReadFailuresAndOddPaths) {
    TempDir dir;
    dir.write("a.txt", "abc");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    for (const char* name : {"missing.txt", "", "a.txt/", "a.txt/x", "missing/a.txt"}) {
        auto result = fs::readFile(dir.str() + "/" + name, {});
        EXPECT_EQ(result.status, errors::CE_FS_FILRDER) << name;
        EXPECT_EQ(result.size, -1) << name;
        EXPECT_TRUE(result.data.empty()) << name;
    }
    EXPECT_EQ(fs::readFile(dir.str() + "//a.txt", {}).data, "abc");
    EXPECT_EQ(fs::readFile(dir.str() + "/./a.txt", {1, -1}).data, "bc");

    // A named pipe without a writer reads as an empty file instead of blocking the caller.
    auto pipe = fs::readFile(dir.str() + "/pipe", {});
    EXPECT_EQ(pipe.status, errors::CE_ST_OK);
    EXPECT_EQ(pipe.size, 0);
}

TEST(FileLayer, WriteCreatesReplacesAndAppends) {
    TempDir dir;
    std::string file = dir.str() + "/new.txt";
    EXPECT_TRUE(fs::writeFile({file, "one", true}));
    EXPECT_TRUE(fs::writeFile({file, "+two", true}));
    EXPECT_EQ(testing_support::readAll(file), "one+two");
    EXPECT_TRUE(fs::writeFile({file, std::string("\0x", 2), false}));
    EXPECT_EQ(testing_support::readAll(file), std::string("\0x", 2));
    EXPECT_TRUE(fs::writeFile({file, "", false}));
    EXPECT_EQ(stdfs::file_size(file), 0u);
}

TEST(FileLayer, WriteFailuresAreReported) {
    TempDir dir;
    dir.write("sub/keep.txt", "keep");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    for (const std::string& target : {dir.str() + "/missing/x.txt", dir.str() + "/sub",
                                      dir.str() + "/sub/keep.txt/x", dir.str() + "/pipe"}) {
        EXPECT_FALSE(fs::writeFile({target, "data", false})) << target;
        EXPECT_FALSE(fs::writeFile({target, "data", true})) << target;
    }
    EXPECT_FALSE(stdfs::exists(dir.path() / "missing"));
    EXPECT_EQ(testing_support::readAll(dir.path() / "sub/keep.txt"), "keep");
}

TEST(FileLayer, WriteThatFailsPartWayIsNotSuccess) {
    // /dev/full opens like any file and fails every write with "no space left on device".
    ASSERT_TRUE(stdfs::exists("/dev/full"));
    EXPECT_FALSE(fs::writeFile({"/dev/full", "data", false}));
    EXPECT_FALSE(fs::writeFile({"/dev/full", std::string(1 << 20, 'x'), true}));
    EXPECT_TRUE(fs::writeFile({"/dev/full", "", false})) << "nothing to write cannot fail";
}

TEST(FileLayer, Stats) {
    TempDir dir;
    std::string file = dir.write("s/a.txt", "12345");
    stdfs::create_symlink(file, dir.path() / "link");
    stdfs::create_symlink(dir.path() / "gone", dir.path() / "broken");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);

    auto directory = fs::getStats(dir.str() + "/s");
    EXPECT_EQ(directory.status, errors::CE_ST_OK);
    EXPECT_EQ(directory.entryType, fs::DIRECTORY);
    EXPECT_EQ(directory.createdAt % 1000, 0);
    EXPECT_EQ(directory.modifiedAt % 1000, 0);
    EXPECT_GT(directory.modifiedAt, 0);

    auto linked = fs::getStats(dir.str() + "/link");
    EXPECT_EQ(linked.entryType, fs::FILE);
    EXPECT_EQ(linked.size, 5);
    EXPECT_EQ(fs::getStats(dir.str() + "/pipe").entryType, fs::OTHER);
    for (const char* name : {"/missing", "/broken", "/s/a.txt/x"}) {
        auto missing = fs::getStats(dir.str() + name);
        EXPECT_EQ(missing.status, errors::CE_FS_NOPATHE) << name;
        EXPECT_EQ(missing.entryType, fs::OTHER) << name;
    }
    EXPECT_EQ(fs::entryTypeToString(fs::DIRECTORY), "DIRECTORY");
    EXPECT_EQ(fs::entryTypeToString(fs::OTHER), "OTHER");
}

TEST(FileLayer, ReadDirectory) {
    TempDir dir;
    dir.write("a.txt", "a");
    dir.write("s/b.txt", "b");
    stdfs::create_directories(dir.path() / "t");
    dir.write("t/c.txt", "c");
    stdfs::create_directory_symlink(dir.path() / "t", dir.path() / "s/to-t");

    auto names = [](const fs::DirReaderResult& result) {
        std::vector<std::string> paths;
        for (const auto& entry : result.entries) {
            paths.push_back(entry.path);
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    auto flat = fs::readDirectory(dir.str() + "/s/", false);
    ASSERT_EQ(flat.status, errors::CE_ST_OK);
    EXPECT_EQ(names(flat),
              (std::vector<std::string>{dir.str() + "/s/b.txt", dir.str() + "/s/to-t"}));
    for (const auto& entry : flat.entries) {
        EXPECT_EQ(entry.type, entry.entry == "to-t" ? fs::DIRECTORY : fs::FILE) << entry.entry;
    }

    // The link to t is listed but not descended into.
    auto deep = fs::readDirectory(dir.str(), true);
    EXPECT_EQ(names(deep), (std::vector<std::string>{dir.str() + "/a.txt", dir.str() + "/s",
                                                     dir.str() + "/s/b.txt", dir.str() + "/s/to-t",
                                                     dir.str() + "/t", dir.str() + "/t/c.txt"}));

    auto missing = fs::readDirectory(dir.str() + "/missing", true);
    EXPECT_EQ(missing.status, errors::CE_FS_NOPATHE);
    EXPECT_TRUE(missing.entries.empty());
}

TEST(FileLayer, DirectoryNames) {
    struct Case {
        const char* path;
        const char* directory;
    } cases[] = {
        {"/a/b/c.txt", "/a/b"}, {"/a/b/", "/a"}, {"c.txt", "."}, {"/", "/"}, {"", "."}, {"/a", "/"},
        {"a//b", "a"}};
    for (const auto& c : cases) {
        EXPECT_EQ(fs::getDirectoryName(c.path), c.directory) << c.path;
    }
    EXPECT_EQ(fs::getCurrentDirectory(), stdfs::current_path().string());
}

TEST(FileLayer, PathConstants) {
    fs::setAppPath("/opt/my app");
    TempDir dir;
    std::string odd = dir.str() + "/odd$1\\dir";
    stdfs::create_directory(odd);
    const char* oldTmp = std::getenv("TMPDIR");
    std::string saved = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", (odd + "/").c_str(), 1);

    EXPECT_EQ(fs::applyPathConstants("${CV_PATH}/ext/run.sh"), "/opt/my app/ext/run.sh");
    // The folder is inserted as it is: "$1" and "\\" are no replacement syntax.
    EXPECT_EQ(fs::applyPathConstants("${CV_OSTEMPPATH}/x ${CV_OSTEMPPATH}"), odd + "/x " + odd);
    EXPECT_EQ(fs::applyPathConstants("${CV_OSSAVEGAMES1PATH}"), os::getPath("saveGames1"));
    for (const char* unchanged : {"plain/path", "$CV_PATH", "${CV_PATH", "${cv_path}",
                                  "${CV_OSNOPATH}", "${CV_OSDocumentsPATH}", ""}) {
        EXPECT_EQ(fs::applyPathConstants(unchanged), unchanged);
    }

    if (oldTmp) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    fs::setAppPath("");
}

} // namespace
