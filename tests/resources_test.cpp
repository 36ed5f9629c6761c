#include "core/config/settings.h"
#include "core/files/resources.h"
#include "support/bundles.h"
#include "support/test_support.h"

#include <climits>
#include <filesystem>
#include <gtest/gtest.h>

using json = nlohmann::json;
using testing_support::makeImage;
using testing_support::TempDir;
namespace stdfs = std::filesystem;

namespace {

const std::string kTwelve = "0123456789AB";

class Resources : public ::testing::Test {
protected:
    TempDir app;

    void TearDown() override {
        settings::__reset();
        resources::__reset();
    }

    // Starts the store as the runtime does, from `app` with the given arguments; returns what
    // init said and everything it logged.
    std::pair<bool, std::string> start(std::vector<std::string> args = {}) {
        settings::__reset();
        resources::__reset();
        json argv = json::array({app.str() + "/corvane"});
        for (auto& arg : args) {
            argv.push_back(arg);
        }
        settings::setGlobalArgs(argv);
        ::testing::internal::CaptureStdout();
        bool loaded = resources::init(settings::getAppPath(), settings::getResourceMode());
        std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(settings::init());
        return {loaded, log};
    }

    // Packs the folder `source` into the application's resources.cor with the real packer.
    void pack(const TempDir& source) {
        ASSERT_EQ(testing_support::runPack({"-o", app.str() + "/resources.cor", source.str()}), 0);
    }

    static void fillSample(const TempDir& folder) {
        folder.write("corvane.config.json", R"({"applicationId": "from.bundle"})");
        folder.write("resources/twelve.bin", kTwelve);
        folder.write("resources/index.html", "<p>hi</p>");
        folder.write("resources/empty.txt", "");
        folder.write("a/b/c/d/deep.txt", "deep");
    }
};

TEST_F(Resources, WithoutABundleTheDirectoryIsUsed) {
    app.write("corvane.config.json", R"({"applicationId": "from.folder"})");
    auto [loaded, log] = start();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(resources::getModeString(), "directory");
    EXPECT_TRUE(resources::isDirMode());
    // A folder without a bundle is how an application is worked on: no error for it.
    EXPECT_EQ(log.find("CE_RS_TREEGER"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("Resource mode \"directory\": application files are read from " + app.str()),
              std::string::npos)
        << log;
    EXPECT_EQ(settings::getAppId(), "from.folder");
    EXPECT_TRUE(resources::getFileTree().is_null());
    EXPECT_EQ(resources::getFile("/missing").status, errors::CE_FS_FILRDER);
}

TEST_F(Resources, DirectoryModeFromTheCommandLineLoadsNothing) {
    TempDir source;
    fillSample(source);
    pack(source);
    auto [loaded, log] = start({"--res-mode=directory"});
    EXPECT_FALSE(loaded);
    EXPECT_EQ(log, "");
    EXPECT_EQ(resources::getModeString(), "directory");
    EXPECT_TRUE(resources::getFileTree().is_null());
    EXPECT_EQ(settings::getAppId(), "js.corvane.framework") << "the bundle was not read";
}

TEST_F(Resources, ABundleBesideTheExecutableIsUsed) {
    TempDir source;
    fillSample(source);
    pack(source);
    app.write("corvane.config.json", R"({"applicationId": "from.folder"})");

    // No injected section in this executable: embedded falls through to the bundle silently.
    auto [loaded, log] = start();
    ASSERT_TRUE(loaded) << log;
    EXPECT_EQ(resources::getModeString(), "bundle");
    EXPECT_TRUE(resources::isBundleMode());
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("Resource mode \"bundle\": application files are read from " + app.str() +
                       "/resources.cor"),
              std::string::npos)
        << log;
    EXPECT_EQ(settings::getAppId(), "from.bundle");
    json tree = resources::getFileTree();
    EXPECT_EQ(tree["files"]["resources"]["files"]["twelve.bin"]["size"], 12);

    struct Case {
        const char* path;
        int64_t pos, size;
        errors::StatusCode status;
        std::string data;
        int64_t total;
    } cases[] = {
        {"/resources/twelve.bin", 10, 5, errors::CE_ST_OK, "AB", 12},
        {"/resources/twelve.bin", 20, -1, errors::CE_ST_OK, "", 12},
        {"/resources/twelve.bin", -5, 3, errors::CE_ST_OK, "012", 12},
        {"/resources/twelve.bin", INT64_MAX, INT64_MAX, errors::CE_ST_OK, "", 12},
        {"/resources/twelve.bin", 11, INT64_MAX, errors::CE_ST_OK, "B", 12},
        {"/resources/twelve.bin", INT64_MIN, INT64_MIN, errors::CE_ST_OK, kTwelve, 12},
        {"//resources//twelve.bin", 0, 4, errors::CE_ST_OK, "0123", 12},
        {"/resources/twelve.bin/", -1, -1, errors::CE_ST_OK, kTwelve, 12},
        // Below a file the rest of the path is skipped.
        {"/resources/twelve.bin/c", -1, -1, errors::CE_ST_OK, kTwelve, 12},
        {"/resources/empty.txt", -1, -1, errors::CE_ST_OK, "", 0},
        {"/a/b/c/d/deep.txt", 1, 2, errors::CE_ST_OK, "ee", 4},
        {"/", -1, -1, errors::CE_RS_NOPATHE, "", -1},
        {"", -1, -1, errors::CE_RS_NOPATHE, "", -1},
        {"/resources", -1, -1, errors::CE_RS_NOPATHE, "", -1},
        {"/resources/", -1, -1, errors::CE_RS_NOPATHE, "", -1},
        {"/missing", -1, -1, errors::CE_RS_NOPATHE, "", -1},
        {"/missing/twelve.bin", -1, -1, errors::CE_RS_NOPATHE, "", -1},
        {"/resources/../corvane.config.json", -1, -1, errors::CE_RS_NOPATHE, "", -1},
        {"/Resources/twelve.bin", -1, -1, errors::CE_RS_NOPATHE, "", -1},
    };
    for (const auto& c : cases) {
        auto result = resources::getFile(c.path, {c.pos, c.size});
        EXPECT_EQ(result.status, c.status) << c.path << " " << c.pos << "," << c.size;
        EXPECT_EQ(result.data, c.data) << c.path << " " << c.pos << "," << c.size;
        EXPECT_EQ(result.size, c.total) << c.path << " " << c.pos << "," << c.size;
    }
}

TEST_F(Resources, BundleAndDirectoryServeTheSameBytes) {
    TempDir source;
    fillSample(source);
    std::string binary;
    for (int i = 0; i < 70000; ++i) {
        binary += static_cast<char>(i * 7 % 256);
    }
    source.write("resources/big.bin", binary);
    pack(source);

    start({"--res-mode=bundle"});
    ASSERT_TRUE(resources::isBundleMode());
    std::vector<fs::FileReaderOptions> windows{{-1, -1}, {0, 1}, {65535, 4096}, {69999, 10}};
    std::vector<fs::FileReaderResult> fromBundle;
    // An opened window, read later (as the HTTP side reads it), gives what getFile gives.
    auto expectWindowsGiveTheSameBytes = [&](const char* mode) {
        for (const auto& window : windows) {
            auto read = resources::getFile("/resources/big.bin", window);
            auto opened = resources::openWindow("/resources/big.bin", window);
            std::string later = "head:";
            EXPECT_EQ(opened.status, errors::CE_ST_OK) << mode;
            EXPECT_TRUE(opened.window.appendTo(later)) << mode;
            EXPECT_EQ(later, "head:" + read.data) << mode << " " << window.pos;
            EXPECT_EQ(opened.window.length(), static_cast<int64_t>(read.data.size())) << mode;
            EXPECT_EQ(opened.size, read.size) << mode;
        }
        EXPECT_EQ(resources::openWindow("/resources/missing.bin").status,
                  resources::getFile("/resources/missing.bin").status)
            << mode;
    };
    for (const auto& window : windows) {
        fromBundle.push_back(resources::getFile("/resources/big.bin", window));
    }
    expectWindowsGiveTheSameBytes("bundle");

    settings::__reset();
    settings::setGlobalArgs(json::array({source.str() + "/corvane", "--res-mode=directory"}));
    resources::init(settings::getAppPath(), settings::getResourceMode());
    for (size_t i = 0; i < windows.size(); ++i) {
        auto fromDirectory = resources::getFile("/resources/big.bin", windows[i]);
        EXPECT_EQ(fromBundle[i].status, errors::CE_ST_OK);
        EXPECT_EQ(fromBundle[i].data, fromDirectory.data) << i;
        EXPECT_EQ(fromBundle[i].size, fromDirectory.size) << i;
    }
    expectWindowsGiveTheSameBytes("directory");
    EXPECT_EQ(fromBundle[0].data, binary);
}

TEST_F(Resources, ExtractFileCreatesParentsAndRefusesMissingSources) {
    TempDir source;
    fillSample(source);
    pack(source);
    start();
    ASSERT_TRUE(resources::isBundleMode());
    TempDir out;
    std::string target = out.str() + "/x/y/twelve.bin";
    EXPECT_TRUE(resources::extractFile("/resources/twelve.bin", target));
    EXPECT_EQ(testing_support::readAll(target), kTwelve);
    EXPECT_TRUE(resources::extractFile("/resources/index.html", target)) << "replaces";
    EXPECT_EQ(testing_support::readAll(target), "<p>hi</p>");

    EXPECT_FALSE(resources::extractFile("/resources/missing.png", out.str() + "/m/n/a.png"));
    EXPECT_FALSE(resources::extractFile("/resources", out.str() + "/m/n/a.png"));
    EXPECT_FALSE(stdfs::exists(out.path() / "m"));
    EXPECT_FALSE(resources::extractFile("/resources/twelve.bin", out.str() + "/x")) << "directory";
}

TEST_F(Resources, ABundleChangedAfterStartUpIsNotRead) {
    TempDir source;
    fillSample(source);
    pack(source);
    start();
    ASSERT_TRUE(resources::isBundleMode());
    ASSERT_EQ(resources::getFile("/resources/twelve.bin").data, kTwelve);

    // Packed again with other content: the loaded tree no longer describes the file.
    source.write("resources/twelve.bin", "changed");
    stdfs::remove(app.path() / "resources.cor");
    pack(source);
    auto changed = resources::getFile("/resources/twelve.bin");
    EXPECT_EQ(changed.status, errors::CE_RS_TREEGER);
    EXPECT_EQ(changed.data, "");
    EXPECT_EQ(changed.size, -1);

    stdfs::remove(app.path() / "resources.cor");
    EXPECT_EQ(resources::getFile("/resources/twelve.bin").status, errors::CE_RS_TREEGER);
    EXPECT_EQ(resources::getFile("/missing").status, errors::CE_RS_NOPATHE);
}

TEST_F(Resources, HandMadeImagesThatAreSound) {
    struct Case {
        const char* what;
        std::string image;
        const char* path;
        std::string data;
    } cases[] = {
        {"padding after the header text",
         makeImage(R"({"files":{"a":{"size":2,"offset":"1"}}})", "xyz"), "/a", "yz"},
        {"a file that ends where the image ends",
         makeImage(R"({"files":{"a":{"size":0,"offset":"3"},"b":{"size":3,"offset":"0"}}})", "xyz"),
         "/b", "xyz"},
        {"leading zeros in an offset",
         makeImage(R"({"files":{"a":{"size":1,"offset":"002"}}})", "xyz"), "/a", "z"},
        {"unknown members, unpacked files and links are no obstacle",
         makeImage(R"({"files":{"a":{"size":1,"offset":"0","integrity":{},"executable":true},
                    "u":{"size":99,"unpacked":true},"l":{"link":"a"},"n":{"files":null}}})",
                   "q"),
         "/a", "q"},
    };
    for (const auto& c : cases) {
        app.write("resources.cor", c.image);
        auto [loaded, log] = start({"--res-mode=bundle"});
        EXPECT_TRUE(loaded) << c.what << "\n" << log;
        EXPECT_EQ(resources::getFile(c.path).data, c.data) << c.what;
    }
    for (const char* path : {"/u", "/l", "/n", "/l/a"}) {
        EXPECT_EQ(resources::getFile(path).status, errors::CE_RS_NOPATHE) << path;
    }
}

TEST_F(Resources, HostileAndBrokenBundlesAreRefused) {
    std::string deep = R"({"files":{"a":{"size":1,"offset":"0"}}})";
    for (int i = 0; i < resources::kMaxTreeDepth; ++i) {
        deep = R"({"files":{"d":)" + deep + "}}";
    }
    TempDir source;
    fillSample(source);
    pack(source);
    std::string real = testing_support::readAll(app.path() / "resources.cor");
    std::string corrupt = real;
    corrupt[20] = '\x01';

    const std::string good = R"({"files":{"a":{"size":1,"offset":"0"}}})";
    auto withEntry = [](const std::string& entry) {
        return makeImage(R"({"files":{"d":{"files":{"f":)" + entry + "}}}}", "0123456789");
    };
    struct Case {
        const char* what;
        std::string image;
    } cases[] = {
        {"empty", ""},
        {"shorter than the size field", std::string("\x04\0\0\0\x10\0\0", 7)},
        {"header size 0", makeImage(good, "x", 0)},
        {"header size 7", makeImage(good, "x", 7)},
        {"header size past the end", makeImage(good, "x", 1000)},
        {"header size 2^32 - 1", makeImage(good, "x", UINT32_MAX)},
        {"truncated inside the header", real.substr(0, 40)},
        {"truncated inside the data", real.substr(0, real.size() - 3)},
        {"corrupt header text", corrupt},
        {"not JSON", makeImage("{\"files\":", "")},
        {"empty header text", makeImage("", "")},
        {"comment in the header", makeImage(R"({"files":{}} /* x */)", "")},
        {"root is an array", makeImage("[]", "")},
        {"root without files", makeImage(R"({"size":1,"offset":"0"})", "x")},
        {"files is an array", makeImage(R"({"files":[]})", "")},
        {"entry is a number", makeImage(R"({"files":{"a":5}})", "")},
        {"nested files is a string", withEntry(R"({"files":"x"})")},
        {"negative offset", withEntry(R"({"size":1,"offset":"-1"})")},
        {"offset with a sign", withEntry(R"({"size":1,"offset":"+1"})")},
        {"hexadecimal offset", withEntry(R"({"size":1,"offset":"0x1"})")},
        {"offset with spaces", withEntry(R"({"size":1,"offset":" 1"})")},
        {"offset with an exponent", withEntry(R"({"size":1,"offset":"1e1"})")},
        {"empty offset", withEntry(R"({"size":1,"offset":""})")},
        {"offset beyond 32 bits", withEntry(R"({"size":1,"offset":"2147483648"})")},
        {"offset beyond 64 bits", withEntry(R"({"size":1,"offset":"99999999999999999999999"})")},
        {"negative size", withEntry(R"({"size":-1,"offset":"0"})")},
        {"fractional size", withEntry(R"({"size":1.5,"offset":"0"})")},
        {"huge size", withEntry(R"({"size":1e300,"offset":"0"})")},
        {"size beyond 64 bits", withEntry(R"({"size":18446744073709551616,"offset":"0"})")},
        {"file past the end", withEntry(R"({"size":11,"offset":"0"})")},
        {"file starting past the end", withEntry(R"({"size":0,"offset":"11"})")},
        {"file straddling the end", withEntry(R"({"size":6,"offset":"5"})")},
        {"size that wraps around", withEntry(R"({"size":18446744073709551615,"offset":"1"})")},
        {"nested too deep", makeImage(deep, "x")},
    };
    app.write("corvane.config.json", R"({"applicationId": "from.folder"})");
    for (const auto& c : cases) {
        app.write("resources.cor", c.image);
        auto [loaded, log] = start();
        EXPECT_FALSE(loaded) << c.what;
        EXPECT_EQ(resources::getModeString(), "directory") << c.what;
        EXPECT_TRUE(resources::getFileTree().is_null()) << c.what;
        EXPECT_EQ(settings::getAppId(), "from.folder") << c.what;
        EXPECT_NE(log.find("ERROR"), std::string::npos) << c.what << "\n" << log;
        EXPECT_EQ(log.find("is missing"), std::string::npos) << c.what << "\n" << log;
    }
}

TEST_F(Resources, ABundleThatIsNotAFileIsRefused) {
    stdfs::create_directory(app.path() / "resources.cor");
    auto [loaded, log] = start({"--res-mode=bundle"});
    EXPECT_FALSE(loaded);
    EXPECT_EQ(resources::getModeString(), "directory");
    EXPECT_NE(log.find("not a regular file"), std::string::npos) << log;
}

TEST(ResourceImage, LookupSkipsEmptyComponentsAndDescendsOnlyThroughDirectories) {
    json tree = json::parse(R"({"files":{
        "a":{"files":{"b.txt":{"size":3,"offset":"7"}}},
        "odd":{"files":{"x":{"size":1,"offset":"0"}},"size":2,"offset":"1"},
        "f":{"size":"3","offset":"0"}}})");
    struct Case {
        const char* path;
        bool found;
        uint64_t offset, size;
    } cases[] = {
        {"/a/b.txt", true, 7, 3},
        {"a/b.txt", true, 7, 3},
        {"///a///b.txt//", true, 7, 3},
        {"/a/b.txt/c/d", true, 7, 3},
        {"/a", false, 0, 0},
        {"/", false, 0, 0},
        {"/a/c.txt", false, 0, 0},
        {"/a/c.txt/b.txt", false, 0, 0},
        {"/odd/x", true, 0, 1},
        {"/odd", true, 1, 2},
        {"/f", false, 0, 0},
    };
    for (const auto& c : cases) {
        auto entry = resources::__seekFilePos(c.path, tree);
        ASSERT_EQ(entry.has_value(), c.found) << c.path;
        if (entry) {
            EXPECT_EQ(entry->offset, c.offset) << c.path;
            EXPECT_EQ(entry->size, c.size) << c.path;
        }
    }
    EXPECT_FALSE(resources::__seekFilePos("/a/b.txt", json()).has_value());
    EXPECT_FALSE(resources::__seekFilePos("/a/b.txt", json::array()).has_value());
}

} // namespace

namespace {

TEST(Packer, LeavesOutWhatTheRuntimeMakesAndFollowsLinks) {
    TempDir source;
    source.write("corvane.config.json", "{}");
    source.write(".hidden", "kept");
    source.write("sub/corvane", "kept: not at the top");
    source.write("shared/real.txt", "real");
    stdfs::create_symlink("shared/real.txt", source.path() / "linked.txt");
    for (const char* generated : {"resources.cor", ".tmp/auth_info.json", ".storage/k.corstorage",
                                  "corvanejs.log", "corvane"}) {
        source.write(generated, "generated");
    }
    TempDir out;
    ASSERT_EQ(testing_support::runPack({source.str(), "-o", out.str() + "/new/resources.cor"}), 0);

    resources::__reset();
    settings::__reset();
    settings::setGlobalArgs(json::array({out.str() + "/new/corvane"}));
    ASSERT_TRUE(resources::init(settings::getAppPath(), settings::getResourceMode()));
    json files = resources::getFileTree()["files"];
    std::vector<std::string> names;
    for (const auto& [name, node] : files.items()) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "corvane.config.json", "linked.txt",
                                               "shared", "sub"}));
    EXPECT_EQ(resources::getFile("/linked.txt").data, "real");
    EXPECT_EQ(resources::getFile("/sub/corvane").data, "kept: not at the top");
    resources::__reset();
    settings::__reset();
}

TEST(Packer, RefusesBadInputAndLeavesNoHalfFile) {
    TempDir source;
    source.write("corvane.config.json", "{}");
    stdfs::create_directories(source.path() / "loop");
    stdfs::create_directory_symlink("..", source.path() / "loop/up");
    TempDir out;
    std::string target = out.str() + "/resources.cor";
    EXPECT_EQ(testing_support::runPack({source.str(), "-o", target}), 1);
    EXPECT_EQ(testing_support::runPack({out.str() + "/missing", "-o", target}), 2);
    EXPECT_EQ(testing_support::runPack({"--bogus", source.str()}), 2);
    EXPECT_EQ(testing_support::runPack(
                  {"--executable", "--runtime", out.str() + "/none", source.str(), "-o", target}),
              2);
    EXPECT_EQ(stdfs::directory_iterator(out.path()), stdfs::directory_iterator())
        << "nothing is left behind";
}

} // namespace
