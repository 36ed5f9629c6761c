// Reading and writing files through the native methods, with real files in a scratch directory.
#include "api/fs/api.h"
#include "core/files/files.h"
#include "kit/kit.h"
#include "support/fs_fixture.h"

#include <filesystem>
#include <sys/stat.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::readAll;

namespace {

namespace stdfs = std::filesystem;

class FsFiles : public testing_support::FsTest {};

TEST_F(FsFiles, ReadWindowsOfAFile) {
    std::string ten = dir.write("ten.txt", "0123456789");
    struct Case {
        json pos, size;
        std::string data;
    } cases[] = {
        {nullptr, nullptr, "0123456789"},
        {4, 100, "456789"},
        {10, nullptr, ""},
        {-3, 2, "01"},
        {4.9, 2.9, "45"}, // fractions are cut towards zero
        {-0.5, 1, "0"},
        {3, -7, "3456789"}, // a negative size reads to the end
        {3, 0, ""},
        {json::parse("9223372036854775808"), 1, ""}, // 2^63, past any end
        {json::parse("18446744073709551615"), nullptr, ""},
        {1e300, nullptr, ""},
        {-1e300, 3, "012"},
        {0, json::parse("18446744073709551616"), "0123456789"}, // 2^64 as a number
    };
    for (const auto& c : cases) {
        json input{{"path", ten}, {"pos", c.pos}, {"size", c.size}};
        EXPECT_EQ(callNative("filesystem.readFile", input), ok(c.data)) << input;
    }
    std::string bytes("\0\xff\x80", 3);
    std::string binary = dir.write("bytes.bin", bytes);
    EXPECT_EQ(callNative("filesystem.readBinaryFile", {{"path", binary}}), ok("AP+A"));
    EXPECT_EQ(callNative("filesystem.readBinaryFile", {{"path", binary}, {"pos", 1}}), ok("/4A="));
}

TEST_F(FsFiles, ReadsThatFail) {
    std::string file = dir.write("a.txt", "abc");
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    for (const std::string& bad :
         {path("missing.txt"), dir.str(), file + "/inside", std::string(),
          file + std::string(1, '\0'), file + std::string("\0/../a.txt", 10),
          "/" + std::string(65536, 'x')}) {
        for (const char* method : {"filesystem.readFile", "filesystem.readBinaryFile"}) {
            EXPECT_EQ(callNative(method, {{"path", bad}}), errorReply(errors::CE_FS_FILRDER, bad))
                << method << " " << bad.size();
        }
    }
    // A named pipe without a writer and a device read as empty files, at once.
    EXPECT_EQ(callNative("filesystem.readFile", {{"path", path("pipe")}}), ok(""));
    EXPECT_EQ(callNative("filesystem.readFile", {{"path", "/dev/zero"}}), ok(""));

    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    EXPECT_TRUE(testing_support::asUnprivileged([&] {
        return testing_support::callController("filesystem.readFile", {{"path", file}}) ==
               errorReply(errors::CE_FS_FILRDER, file);
    }));
}

TEST_F(FsFiles, WriteAndAppend) {
    std::string file = path("out.txt");
    struct Step {
        const char* method;
        json data;
        std::string content;
    } steps[] = {
        {"filesystem.appendFile", "one", "one"}, // append creates
        {"filesystem.appendFile", "+two", "one+two"},
        {"filesystem.writeFile", "new", "new"}, // write replaces all
        {"filesystem.writeFile", "", ""},
        {"filesystem.writeBinaryFile", "AP+A", std::string("\0\xff\x80", 3)},
        {"filesystem.appendBinaryFile", "YQ", std::string("\0\xff\x80", 3) + "a"}, // no padding
        {"filesystem.appendBinaryFile", "", std::string("\0\xff\x80", 3) + "a"},
        {"filesystem.writeBinaryFile", "YWJj", "abc"},
        {"filesystem.writeFile", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(callNative(step.method, {{"path", file}, {"data", step.data}}), ok())
            << step.method << " " << step.data;
        EXPECT_EQ(readAll(file), step.content) << step.method << " " << step.data;
    }
    EXPECT_EQ(callNative("filesystem.readBinaryFile", {{"path", file}}), ok("YQBi"));
}

TEST_F(FsFiles, WritesThatFailLeaveEverythingAsItWas) {
    std::string keep = dir.write("keep.txt", "keep");
    dir.write("sub/x.txt", "x");
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    std::string withNul = path("new") + std::string("\0.txt", 5);
    for (const std::string& bad :
         {path("missing/x.txt"), path("sub"), path("sub/"), keep + "/x", path("pipe"), withNul,
          std::string(), "/" + std::string(65536, 'x')}) {
        for (const char* method : {"filesystem.writeFile", "filesystem.appendFile",
                                   "filesystem.writeBinaryFile", "filesystem.appendBinaryFile"}) {
            EXPECT_EQ(callNative(method, {{"path", bad}, {"data", "YWJj"}}),
                      errorReply(errors::CE_FS_FILWRER, bad))
                << method << " " << bad.size();
        }
    }
    EXPECT_FALSE(stdfs::exists(path("new")));
    EXPECT_FALSE(stdfs::exists(path("missing")));

    // Text that is not Base64 would write nothing, or garbage: the file keeps its content.
    for (const char* bad : {"YW Jj", "YWJj\n", "YQ-A", "YQ_A", "Y", "YWJjY", "YQ=", "YQ===", "=YQ",
                            "YW=Jj", "====", "é"}) {
        for (const char* method : {"filesystem.writeBinaryFile", "filesystem.appendBinaryFile"}) {
            EXPECT_EQ(callNative(method, {{"path", keep}, {"data", bad}}),
                      errorReply(errors::CE_FS_FILWRER, keep + " (data is not Base64)"))
                << method << " " << bad;
        }
    }
    EXPECT_EQ(readAll(keep), "keep");

    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(keep.c_str(), 0444), 0);
    EXPECT_TRUE(testing_support::asUnprivileged([&] {
        return testing_support::callController("filesystem.writeFile",
                                               {{"path", keep}, {"data", "x"}}) ==
               errorReply(errors::CE_FS_FILWRER, keep);
    }));
    EXPECT_EQ(readAll(keep), "keep");
}

TEST_F(FsFiles, MissingMembersComeFirstAndWrongTypesFail) {
    std::string file = dir.write("a.txt", "abc");
    // The missing member is named before the scopes are consulted.
    startWith(R"("filesystemScopes": {})");
    struct Case {
        const char* method;
        json data;
        const char* missing;
    } cases[] = {
        {"filesystem.readFile", nullptr, "path"},
        {"filesystem.readBinaryFile", {{"path", nullptr}}, "path"},
        {"filesystem.writeFile", {{"data", "x"}}, "path"},
        {"filesystem.writeFile", {{"path", "/elsewhere"}}, "data"},
        {"filesystem.appendBinaryFile", {{"path", "/elsewhere"}, {"data", nullptr}}, "data"},
        {"filesystem.readFile", json::array({"/elsewhere"}), "path"}, // not an object
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callNative(c.method, c.data), errorReply(errors::CE_RT_NATRTER, c.missing))
            << c.method << " " << c.data;
    }
    startWith("");
    for (const json& data : {json{{"path", 5}}, json{{"path", file}, {"pos", "1"}},
                             json{{"path", file}, {"size", true}}}) {
        EXPECT_EQ(callNative("filesystem.readFile", data), errorReply(errors::CE_RT_NATRTER))
            << data;
    }
    EXPECT_EQ(callNative("filesystem.writeFile", {{"path", file}, {"data", 1}}),
              errorReply(errors::CE_RT_NATRTER));
    EXPECT_EQ(readAll(file), "abc");
}

} // namespace
