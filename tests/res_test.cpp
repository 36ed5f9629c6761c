// The resources methods on what the real runtime sees: a folder, or a bundle in the
// application directory, including hostile bundles made by hand. Every method in all three
// modes through the real executable: runtime/resources_api_test.cpp.
#include "api/res/res.h"
#include "core/errors.h"
#include "kit/kit.h"
#include "support/bundles.h"
#include "support/native.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::TempDir;
namespace stdfs = std::filesystem;

namespace {

using testing_support::kCloudApi;

// Every regular file below `root`, as relative paths.
std::set<std::string> filesBelow(const stdfs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files.insert(stdfs::relative(entry.path(), root).generic_string());
        }
    }
    return files;
}

// A header entry for `content` at `offset` of the data area; moves the offset on.
json entry(const std::string& content, std::string& data) {
    json node = {{"size", content.size()}, {"offset", std::to_string(data.size())}};
    data += content;
    return node;
}

class ResourcesApi : public testing_support::RuntimeTest {
protected:
    // Starts the runtime from a hand-made bundle in the application directory.
    void startBundle(const json& files, const std::string& data) {
        std::string image = testing_support::makeImage(json({{"files", files}}).dump(), data);
        app.write("resources.cor", image);
        start("", {"--res-mode=bundle"});
        ASSERT_EQ(callNative("app.getConfig")["returnValue"]["defaultMode"], "cloud");
    }
};

TEST_F(ResourcesApi, AHostileBundleWritesNothingOutsideTheTarget) {
    std::string data;
    json files = {{"corvane.config.json", entry(kCloudApi, data)}};
    json safe = {{"ok.txt", entry("ok", data)},
                 {"..", {{"files", {{"escaped.txt", entry("up one", data)}}}}},
                 {"../up.txt", entry("up", data)},
                 {"../../../../../../tmp/corvane-escape.txt", entry("far", data)},
                 {"/abs.txt", entry("absolute", data)},
                 {"a/b.txt", entry("slash", data)},
                 {std::string("nul\0.txt", 8), entry("nul", data)},
                 {".", {{"files", {{"dot.txt", entry("dot", data)}}}}},
                 {"", entry("empty name", data)},
                 {"sub", {{"files", {{"inner.txt", entry("inner", data)}}}}}};
    files["safe"] = {{"files", safe}};
    startBundle(files, data);

    TempDir outside;
    stdfs::path target = outside.path() / "a" / "target";
    outside.write("a/sentinel.txt", "mine");
    for (const std::string path : {"/safe", "/safe/", "//safe//"}) {
        EXPECT_EQ(callNative("resources.extractDirectory",
                             {{"path", path}, {"destination", target.string()}}),
                  errorReply(errors::CE_RS_DIREXTF, target.string()))
            << path;
        // What could be written was, and nothing else anywhere.
        EXPECT_EQ(
            filesBelow(outside.path()),
            (std::set<std::string>{"a/sentinel.txt", "a/target/ok.txt", "a/target/sub/inner.txt"}));
        EXPECT_EQ(testing_support::readAll(target / "sub" / "inner.txt"), "inner");
    }
    EXPECT_FALSE(stdfs::exists("/tmp/corvane-escape.txt"));
    EXPECT_FALSE(stdfs::exists("/abs.txt"));
    // Paths that climb are refused before anything is looked up.
    for (const std::string& path :
         std::vector<std::string>{"/safe/..", "/../safe", std::string("/safe\0/x", 8)}) {
        EXPECT_EQ(callNative("resources.extractDirectory",
                             {{"path", path}, {"destination", target.string()}}),
                  errorReply(errors::CE_RS_NOPATHE, path));
        EXPECT_EQ(callNative("resources.readFile", {{"path", path}}),
                  errorReply(errors::CE_RS_NOPATHE, path));
    }

    // A symbolic link already in the target is replaced or refused, never followed.
    TempDir victim;
    stdfs::remove_all(target);
    stdfs::create_directories(target);
    stdfs::create_directory_symlink(victim.path(), target / "sub");
    stdfs::create_symlink(victim.path() / "ok.txt", target / "ok.txt");
    EXPECT_EQ(callNative("resources.extractDirectory",
                         {{"path", "/safe"}, {"destination", target.string()}}),
              errorReply(errors::CE_RS_DIREXTF, target.string()));
    EXPECT_TRUE(filesBelow(victim.path()).empty());
    EXPECT_FALSE(stdfs::is_symlink(target / "ok.txt"));
    EXPECT_EQ(testing_support::readAll(target / "ok.txt"), "ok");

    // The listing shows the names as they are; reading them looks nothing up outside.
    json all = callNative("resources.getFiles")["returnValue"];
    EXPECT_NE(std::find(all.begin(), all.end(), "/safe/../up.txt"), all.end());
}

TEST_F(ResourcesApi, ExtractionOntoExistingAndUnwritablePlaces) {
    std::string data;
    json files = {{"corvane.config.json", entry(kCloudApi, data)},
                  {"web",
                   {{"files",
                     {{"index.html", entry("<p>new</p>", data)},
                      {"empty", {{"files", json::object()}}},
                      {"css", {{"files", {{"a.css", entry("a{}", data)}}}}}}}}}};
    startBundle(files, data);

    // Onto an existing directory: the bundle's files replace theirs, the others stay.
    TempDir target;
    target.write("index.html", "<p>old</p>");
    target.write("own.txt", "kept");
    EXPECT_EQ(
        callNative("resources.extractDirectory", {{"path", "/web"}, {"destination", target.str()}}),
        kit::success());
    EXPECT_EQ(filesBelow(target.path()),
              (std::set<std::string>{"index.html", "own.txt", "css/a.css"}));
    EXPECT_EQ(testing_support::readAll(target.path() / "index.html"), "<p>new</p>");
    EXPECT_TRUE(stdfs::is_directory(target.path() / "empty"));

    // A place that cannot be written: below a file, or in a directory that is not writable.
    std::string blocked = target.str() + "/own.txt/inside";
    EXPECT_EQ(
        callNative("resources.extractDirectory", {{"path", "/web"}, {"destination", blocked}}),
        errorReply(errors::CE_RS_DIREXTF, blocked));
    EXPECT_EQ(callNative("resources.extractFile",
                         {{"path", "/web/index.html"}, {"destination", target.str() + "/own.txt"}}),
              kit::success());
    EXPECT_EQ(callNative("resources.extractFile",
                         {{"path", "/web/index.html"}, {"destination", target.str() + "/css"}}),
              errorReply(errors::CE_RS_FILEXTF, target.str() + "/css"));
    EXPECT_EQ(callNative("resources.extractFile",
                         {{"path", "/web/missing"}, {"destination", target.str() + "/x"}}),
              errorReply(errors::CE_RS_FILEXTF, target.str() + "/x"));
    EXPECT_FALSE(stdfs::exists(target.path() / "x"));
    // Missing (names are whole: "/we" is not the start of "/web"), not a directory: said so,
    // nothing written.
    for (const char* missing : {"/nothing", "/we"}) {
        EXPECT_EQ(callNative("resources.extractDirectory",
                             {{"path", missing}, {"destination", target.str() + "/n"}}),
                  errorReply(errors::CE_RS_NOPATHE, missing));
    }
    EXPECT_EQ(callNative("resources.extractDirectory",
                         {{"path", "/web/index.html"}, {"destination", target.str() + "/n"}}),
              errorReply(errors::CE_RS_DIREXTF, target.str() + "/n"));
    EXPECT_FALSE(stdfs::exists(target.path() / "n"));

    // Root may write anywhere: the unwritable directory is tried as another user.
    TempDir locked;
    stdfs::permissions(locked.path(), stdfs::perms::owner_all | stdfs::perms::others_read |
                                          stdfs::perms::others_exec);
    pid_t child = ::fork();
    if (child == 0) {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        json reply = testing_support::callController(
            "resources.extractDirectory",
            {{"path", "/web"}, {"destination", locked.str() + "/out"}});
        ::_exit(reply == errorReply(errors::CE_RS_DIREXTF, locked.str() + "/out") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(filesBelow(locked.path()).empty());
}

TEST_F(ResourcesApi, DirectoryModeStaysInsideTheApplication) {
    app.write("corvane.config.json", R"({"defaultMode": "cloud", "enableNativeAPI": true,
                                          "cli": {"resourcesPath": "/web/"}})");
    app.write("web/index.html", "<p>hi</p>");
    app.write("web/js/app.js", "go()");
    start("");
    // Beside the application directory: "/app" + "-x" would be a sibling of it.
    std::string sibling = app.str() + "-secret";
    stdfs::create_directories(sibling);
    std::ofstream(sibling + "/s.txt") << "secret";
    std::string longPath = "/" + std::string(64 * 1024, 'x');
    struct Case {
        const char* method;
        json data;
        json expected;
    } cases[] = {
        {"resources.readFile", {{"path", "/web/index.html"}}, kit::success("<p>hi</p>")},
        {"resources.readFile", {{"path", "web/js/app.js"}}, kit::success("go()")},
        {"resources.readFile",
         {{"path", "/web/../web/index.html"}},
         errorReply(errors::CE_RS_NOPATHE, "/web/../web/index.html")},
        {"resources.readFile",
         {{"path", "/../" + stdfs::path(sibling).filename().string() + "/s.txt"}},
         errorReply(errors::CE_RS_NOPATHE,
                    "/../" + stdfs::path(sibling).filename().string() + "/s.txt")},
        {"resources.readFile",
         {{"path", "-secret/s.txt"}},
         errorReply(errors::CE_FS_FILRDER, "-secret/s.txt")},
        {"resources.readBinaryFile",
         {{"path", longPath}},
         errorReply(errors::CE_FS_FILRDER, longPath)},
        {"resources.getStats",
         {{"path", "-secret"}},
         errorReply(errors::CE_FS_NOPATHE, app.str() + "/-secret")},
        {"resources.getStats",
         {{"path", "/web/js/app.js"}},
         kit::success({{"size", 4}, {"isFile", true}, {"isDirectory", false}})},
        {"resources.readFile", {{"path", nullptr}}, errorReply(errors::CE_RT_NATRTER, "path")},
        {"resources.extractFile",
         {{"destination", "/tmp/x"}},
         errorReply(errors::CE_RT_NATRTER, "path")},
        {"resources.extractDirectory",
         {{"path", "/web"}},
         errorReply(errors::CE_RT_NATRTER, "destination")},
        {"resources.getStats", {{"path", 7}}, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        json reply = callNative(c.method, c.data);
        EXPECT_EQ(reply, c.expected) << c.method << " " << c.data.dump().substr(0, 120);
    }
    stdfs::remove_all(sibling);

    // The configuration file and the resources folder first, then everything below it.
    json files = callNative("resources.getFiles")["returnValue"];
    ASSERT_GE(files.size(), 2u) << files;
    EXPECT_EQ(files[0], "/corvane.config.json");
    EXPECT_EQ(files[1], "/web");
    EXPECT_EQ(std::set<std::string>(files.begin() + 2, files.end()),
              (std::set<std::string>{"/web/index.html", "/web/js", "/web/js/app.js"}));
}

} // namespace
