// Mounted folders as a visitor meets them over HTTP, with no token: a request never climbs out
// of the mounted folder by its name, and a link in the folder leads no further than the
// filesystem API would read.
#include "support/http_client.h"
#include "support/runtime_page.h"
#include "support/runtime_process.h"
#include "support/test_support.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::httpGet;
using testing_support::RuntimePage;
using testing_support::RuntimeProcess;
using testing_support::TempDir;
namespace stdfs = std::filesystem;

namespace {

using testing_support::kHeadless;

const char* const kSecret = "never served";

// A folder `top` with its files, and beside it, in the folder above, what must never be served.
// `shared` is a second folder beside it.
struct Folders {
    TempDir base;

    Folders() {
        base.write("outside.txt", kSecret);
        base.write("index.html", kSecret);
        base.write("top/inside.txt", "mounted file");
        base.write("top/index.html", "mounted index");
        base.write("top/sub/deep.txt", "deep file");
        base.write("shared/s.txt", "shared file");
    }
    std::string top() const { return base.str() + "/top"; }
};

// The runtime under test in cloud mode for an application in `app`, with `extra` members in its
// configuration, and `top` mounted at /top by a page of it.
struct MountingRuntime {
    std::unique_ptr<RuntimeProcess> process;
    std::unique_ptr<RuntimePage> page;

    MountingRuntime(const TempDir& app, const Folders& folders, const std::string& extra = "") {
        app.write("corvane.config.json",
                  R"({"applicationId": "t.mounts", "defaultMode": "cloud", "enableServer": true,
                      "enableNativeAPI": true, "exportAuthInfo": true)" +
                      extra + "}");
        process = std::make_unique<RuntimeProcess>(
            app.str(), std::vector<std::string>{"--path=" + app.str()}, kHeadless);
        page = std::make_unique<RuntimePage>(*process, app);
        EXPECT_EQ(page->call("server.mount", {{"path", "/top"}, {"target", folders.top()}}),
                  json({{"message", "/top mounts to " + folders.top()}, {"success", true}}));
    }
    ~MountingRuntime() {
        process->signal(SIGTERM);
        EXPECT_EQ(process->waitExit(10s), 143) << process->out();
    }

    testing_support::HttpReply get(const std::string& target, const std::string& headers = "") {
        auto reply = httpGet(page->port(), target, headers);
        EXPECT_TRUE(reply) << target;
        return reply.value_or(testing_support::HttpReply{});
    }
};

TEST(Mounts, NoRequestClimbsOutOfTheMountedFolder) {
    Folders folders;
    TempDir app;
    MountingRuntime runtime(app, folders);
    ASSERT_TRUE(runtime.page->connected()) << runtime.process->out();

    // Each would name ../outside.txt of the mounted folder if the mount path were taken as text
    // in front of the rest, or if "." and "/" were decoded after the mount was matched.
    const char* climbs[] = {
        "/top../outside.txt",
        "/top%2e%2e/outside.txt",
        "/top%2E%2E/outside.txt",
        "/top.%2e/outside.txt",
        "/top..%2foutside.txt",
        "/top..%2Foutside.txt",
        "/top%2e%2e%2foutside.txt",
        "/top/../outside.txt",
        "/top/%2e%2e/outside.txt",
        "/top/..%2foutside.txt",
        "/top%2f..%2foutside.txt",
        "/top/sub/../../outside.txt",
        "/top../",
        "/top..",
        "/top%252e%252e/outside.txt",
        "/top%252e%252e%252foutside.txt",
        "/top/%252e%252e/outside.txt",
        "/top/..%252foutside.txt",
        "/top..?x=/top/inside.txt",
        "/top../top/../outside.txt",
    };
    for (const char* target : climbs) {
        auto reply = runtime.get(target);
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.body.find(kSecret), std::string::npos) << target;
    }

    struct Served {
        const char* target;
        const char* body;
    } served[] = {
        {"/top/inside.txt", "mounted file"},
        {"/top", "mounted index"},
        {"/top/", "mounted index"},
        {"/top/sub/deep.txt", "deep file"},
        {"/top/./inside.txt", "mounted file"},
        {"/top//inside.txt", "mounted file"},
        {"/top%2finside.txt", "mounted file"},
        {"/top/inside.txt?v=..", "mounted file"},
    };
    for (const auto& file : served) {
        auto reply = runtime.get(file.target);
        EXPECT_EQ(reply.status, 200) << file.target;
        EXPECT_EQ(reply.body, file.body) << file.target;
    }
    // A mounted file keeps its ranges and its validators.
    auto part = runtime.get("/top/inside.txt", "Range: bytes=0-6\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "mounted");
    EXPECT_EQ(part.header("Content-Range"), "bytes 0-6/12");
    std::string etag = runtime.get("/top/inside.txt").header("ETag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(runtime.get("/top/inside.txt", "If-None-Match: " + etag + "\r\n").status, 304);
}

TEST(Mounts, ALinkInTheMountedFolderServesOnlyWhatTheFilesystemApiReads) {
    Folders folders;
    TempDir app;
    std::string top = folders.top();
    stdfs::create_symlink("inside.txt", top + "/in-link.txt");
    stdfs::create_symlink("sub", top + "/sub-link");
    stdfs::create_symlink("../outside.txt", top + "/out-link.txt");
    stdfs::create_symlink(folders.base.str() + "/outside.txt", top + "/absolute-link.txt");
    stdfs::create_symlink("..", top + "/up");
    stdfs::create_symlink("/etc/passwd", top + "/passwd.txt");
    stdfs::create_symlink("../shared/s.txt", top + "/shared-link.txt");
    MountingRuntime runtime(app, folders,
                            R"(, "filesystemScopes": {")" + top + R"(": "read", ")" +
                                folders.base.str() + R"(/shared": "read"})");
    ASSERT_TRUE(runtime.page->connected()) << runtime.process->out();

    struct Case {
        const char* name; // below the mounted folder
        const char* body; // what it serves, or nullptr for a file outside every scope
    } cases[] = {
        {"in-link.txt", "mounted file"},
        {"sub-link/deep.txt", "deep file"},
        // Into another scope: the filesystem API reads it, so the mount serves it too.
        {"shared-link.txt", "shared file"},
        {"out-link.txt", nullptr},
        {"absolute-link.txt", nullptr},
        {"up/outside.txt", nullptr},
        {"up/index.html", nullptr},
        {"passwd.txt", nullptr},
    };
    for (const auto& c : cases) {
        std::string path = top + "/" + c.name;
        json read = runtime.page->call("filesystem.readFile", {{"path", path}});
        auto reply = runtime.get(std::string("/top/") + c.name);
        if (c.body) {
            EXPECT_EQ(read, json({{"returnValue", c.body}, {"success", true}})) << c.name;
            EXPECT_EQ(reply.status, 200) << c.name;
            EXPECT_EQ(reply.body, c.body) << c.name;
        } else {
            EXPECT_EQ(read["error"]["code"], "CE_FS_SCOPERR") << c.name;
            EXPECT_EQ(reply.status, 404) << c.name;
            EXPECT_EQ(reply.body.find(kSecret), std::string::npos) << c.name;
            EXPECT_EQ(reply.body.find("root:"), std::string::npos) << c.name;
        }
    }
    EXPECT_TRUE(runtime.process->waitForOutput(
        "/out-link.txt was refused: it leads outside the filesystemScopes", 5s))
        << runtime.process->out();
    EXPECT_EQ(runtime.get("/top/inside.txt").body, "mounted file");
}

} // namespace
