#include "core/config/settings.h"
#include "core/files/resources.h"
#include "kit/permission.h"
#include "support/native.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using json = nlohmann::json;

namespace {

class Permission : public testing_support::RuntimeTest {
protected:
    // The order matters: init() runs after the base class has taken the test's runtime down, so
    // permission state is set up anew instead of carrying this test's lists and scopes onward.
    void TearDown() override {
        RuntimeTest::TearDown();
        permission::init();
    }
};

// Only the JSON boolean true switches the API on; the string "true" does not. A value in the
// active mode overrides the top-level one, so false at the top with true under "cloud" gives true.
TEST_F(Permission, NativeApiSwitch) {
    for (auto [config, allowed] : std::vector<std::pair<std::string, bool>>{
             {"{}", false},
             {R"({"enableNativeAPI": false})", false},
             {R"({"enableNativeAPI": "true"})", false},
             {R"({"enableNativeAPI": true})", true},
             {R"({"enableNativeAPI": false, "defaultMode": "cloud",
                  "modes": {"cloud": {"enableNativeAPI": true}}})",
              true},
         }) {
        start(config);
        EXPECT_EQ(permission::hasAPIAccess(), allowed) << config;
    }
}

// A block list, when present, decides alone: with "app.exit" allowed and "os.*" blocked,
// app.getConfig passes although the allow list lacks it. An empty allow list refuses everything,
// an empty block list nothing. "app.*" does not cover "apps.exit", and "os" matches only the exact
// name. A mode's list replaces the top-level list; the two are not merged.
TEST_F(Permission, MethodLists) {
    struct Case {
        const char* config;
        std::vector<std::string> allowed;
        std::vector<std::string> refused;
    } cases[] = {
        {"{}", {"os.execCommand", "anything"}, {}},
        {R"({"nativeAllowList": ["app.*", "os.getEnv"]})",
         {"app.exit", "os.getEnv"},
         {"os.setEnv", "filesystem.readFile", "OS.getEnv", "apps.exit"}},
        {R"({"nativeAllowList": []})", {}, {"app.exit", "os.getEnv"}},
        {R"({"nativeAllowList": ["app.exit"], "nativeBlockList": ["os.*"]})",
         {"app.getConfig", "filesystem.readFile"},
         {"os.getEnv", "os.execCommand"}},
        {R"({"nativeBlockList": ["os"]})", {"os.getEnv"}, {"os"}},
        {R"({"nativeBlockList": []})", {"os.getEnv"}, {}},
        // Shapes that cannot be read grant nothing.
        {R"({"nativeAllowList": "os.*"})", {}, {"os.getEnv", "app.exit"}},
        {R"({"nativeAllowList": [5, "os.getEnv", null]})", {"os.getEnv"}, {"app.exit"}},
        {R"({"nativeBlockList": {"os.*": true}})", {}, {"os.getEnv", "app.exit"}},
        {R"({"nativeBlockList": [false, "os.*"]})", {"app.exit"}, {"os.getEnv"}},
        {R"({"defaultMode": "cloud", "nativeAllowList": ["app.*"],
             "modes": {"cloud": {"nativeAllowList": ["os.*"]}}})",
         {"os.getEnv"},
         {"app.exit"}},
    };
    for (const auto& c : cases) {
        // Nothing may linger from the previous row. The row blocking only "os" expects os.getEnv
        // to pass, which would fail if the allow list of the row before it survived.
        start(c.config);
        for (const auto& method : c.allowed) {
            EXPECT_TRUE(permission::hasMethodAccess(method)) << c.config << " " << method;
        }
        for (const auto& method : c.refused) {
            EXPECT_FALSE(permission::hasMethodAccess(method)) << c.config << " " << method;
        }
    }
}

// A window's own lists are read by the application's rules: every configuration above gives
// the window the answers it gives the application.
TEST_F(Permission, AWindowsListsFollowTheApplicationsRules) {
    const char* configs[] = {
        R"({"nativeAllowList": ["app.*", "os.getEnv"]})",
        R"({"nativeAllowList": []})",
        R"({"nativeAllowList": ["app.exit"], "nativeBlockList": ["os.*"]})",
        R"({"nativeBlockList": ["os"]})",
        R"({"nativeAllowList": "os.*"})",
        R"({"nativeAllowList": [5, "os.getEnv", null]})",
        R"({"nativeBlockList": {"os.*": true}})",
        R"({"nativeBlockList": [false, "os.*"]})",
    };
    const char* methods[] = {"app.exit",       "app.getConfig",       "os.getEnv",
                             "os.execCommand", "filesystem.readFile", "os"};
    for (const char* config : configs) {
        start(config);
        json lists = json::parse(config);
        permission::MethodSet set =
            permission::readMethodSet(lists.value("nativeAllowList", json()),
                                      lists.value("nativeBlockList", json()), "windows.test");
        for (const char* method : methods) {
            EXPECT_EQ(permission::hasMethodAccess(set, method), permission::hasMethodAccess(method))
                << config << " " << method;
        }
    }
}

// Acting on another window takes the whole window module.
TEST_F(Permission, TheWholeWindowModule) {
    struct Case {
        const char* lists;
        bool whole;
    } cases[] = {
        {"{}", true},
        {R"({"nativeAllowList": ["window.*", "storage.*"]})", true},
        {R"({"nativeAllowList": ["window.setTitle", "window.close"]})", false},
        {R"({"nativeAllowList": ["storage.*"]})", false},
        {R"({"nativeBlockList": ["os.*"]})", true},
        {R"({"nativeBlockList": ["window.close"]})", false},
        {R"({"nativeBlockList": ["window.*"]})", false},
        {R"({"nativeBlockList": "window.*"})", false},
    };
    for (const auto& c : cases) {
        json lists = json::parse(c.lists);
        permission::MethodSet set = permission::readMethodSet(
            lists.value("nativeAllowList", json()), lists.value("nativeBlockList", json()), "w");
        EXPECT_EQ(permission::allowsWholeModule(&set, "window"), c.whole) << c.lists;
        start(c.lists);
        EXPECT_EQ(permission::allowsWholeModule(nullptr, "window"), c.whole) << c.lists;
    }
}

TEST_F(Permission, CommandAllowList) {
    struct Case {
        const char* config;
        std::vector<std::string> allowed;
        std::vector<std::string> refused;
    } cases[] = {
        {"{}", {"anything; rm -rf x"}, {}},
        {R"({"commandAllowList": []})", {"node app.js; rm x", "$(evil)"}, {}},
        {R"({"commandAllowList": ["node", "/usr/bin/*"]})",
         {"node app.js", "node", "\"node\" app.js", "/usr/bin/env ls", "  node  x"},
         {"nodejs app.js", "ruby app.rb", "node app.js; rm x", "", "   ", "node $(x)",
          "/usr/bin/../../tmp/evil", "/usr/bin/./../../tmp/evil", "'/usr/bin/../../bin/sh'"}},
        {R"({"commandAllowList": ["*"]})", {"/usr/bin/../../tmp/tool"}, {"a | b"}},
        // Entries that are not patterns grant nothing; a list of them still restricts.
        {R"({"commandAllowList": [1, null]})", {}, {"node", "ls"}},
        {R"({"commandAllowList": "node"})", {}, {"node", "ls"}},
    };
    for (const auto& c : cases) {
        start(c.config);
        for (const auto& command : c.allowed) {
            EXPECT_TRUE(permission::hasCommandExecutionAccess(command))
                << c.config << " " << command;
        }
        for (const auto& command : c.refused) {
            EXPECT_FALSE(permission::hasCommandExecutionAccess(command))
                << c.config << " " << command;
        }
    }
}

TEST_F(Permission, FilesystemScopes) {
    namespace stdfs = std::filesystem;
    // Resolved up front because the temporary folder may itself lie behind a symlink, while
    // requests are judged by where they really lead.
    std::string base = stdfs::canonical(app.path()).string();
    stdfs::create_directories(base + "/data/sub");
    // Shares the prefix "data" with the scoped folder, to catch a comparison that ignores
    // component boundaries.
    stdfs::create_directories(base + "/database");
    stdfs::create_directories(base + "/out");
    stdfs::create_directories(base + "/elsewhere");
    // The two links test both directions: data/link leads out of the scope and is refused, alias
    // leads into it and is allowed.
    stdfs::create_symlink(base + "/elsewhere", base + "/data/link");
    stdfs::create_symlink(base + "/data", base + "/alias");

    using P = permission::FileSystemAccessPermission;
    struct Check {
        std::string path;
        P access;
        bool allowed;
    };
    // Here config is a std::string, since base is known only at run time and is spliced into the
    // JSON. Write access does not include read; that takes "read-write". A path need not exist to
    // be judged, as data/sub/new/file shows, and a trailing slash on a scope makes no difference.
    struct Case {
        std::string config;
        std::vector<Check> checks;
    } cases[] = {
        {"{}", {{"/etc/passwd", P::write, true}, {"/", P::read, true}}},
        {R"({"filesystemScopes": {")" + base + R"(/data": "read"}})",
         {{base + "/data", P::read, true},
          {base + "/data/", P::read, true},
          {base + "/data/a.txt", P::read, true},
          {base + "/data/sub/new/file", P::read, true},
          {base + "/data/a.txt", P::write, false},
          {base + "/database", P::read, false},
          {base + "/data/../database/x", P::read, false},
          {base + "/data/link/x", P::read, false},
          {base + "/alias/a.txt", P::read, true},
          {base, P::read, false}}},
        {R"({"filesystemScopes": {")" + base + R"(/data/": "read-write", ")" + base +
             R"(/out": "write"}})",
         {{base + "/data/x", P::write, true},
          {base + "/data/x", P::read, true},
          {base + "/out/x", P::write, true},
          {base + "/out/x", P::read, false}}},
        {R"({"filesystemScopes": {"${CV_PATH}/data": "read"}})",
         {{base + "/data/x", P::read, true}, {base + "/database", P::read, false}}},
        {R"({"filesystemScopes": {"/": "read"}})",
         {{"/etc/passwd", P::read, true}, {"/", P::read, true}, {"/tmp", P::write, false}}},
        // Shapes that cannot be read grant nothing, and the scopes still apply.
        {R"({"filesystemScopes": ["/"]})", {{"/tmp", P::read, false}}},
        {R"({"filesystemScopes": {")" + base + R"(/data": "everything", ")" + base +
             R"(/out": 1}})",
         {{base + "/data/x", P::read, false}, {base + "/out/x", P::write, false}}},
    };
    for (const auto& c : cases) {
        start(c.config);
        for (const auto& check : c.checks) {
            EXPECT_EQ(permission::hasFileSystemPathAccess(check.path, check.access), check.allowed)
                << c.config << " " << check.path << " " << check.access;
        }
    }
}

TEST_F(Permission, RelativeRequestPathsAreJudgedFromTheWorkingDirectory) {
    namespace stdfs = std::filesystem;
    std::string base = stdfs::canonical(app.path()).string();
    stdfs::create_directories(base + "/data");
    // The working directory belongs to the whole process, so it is saved here and put back at the
    // end. The checks use EXPECT, which carries on after a failure, so a failed check cannot skip
    // the restore.
    auto previous = stdfs::current_path();
    // Makes "data/x" mean base/data/x, inside the scope, and "x" mean base/x, outside it.
    stdfs::current_path(base);
    start(R"({"filesystemScopes": {"data": "read"}})");
    EXPECT_TRUE(permission::hasFileSystemPathAccess("data/x", permission::read));
    EXPECT_TRUE(permission::hasFileSystemPathAccess(base + "/data/x", permission::read));
    EXPECT_FALSE(permission::hasFileSystemPathAccess("x", permission::read));
    stdfs::current_path(previous);
}

// A module wildcard needs a name before ".*", so a bare "*" is not one. A method without a dot is
// its own module. Scopes match whole path components: "/home/u/database" starts with
// "/home/u/data" as text, yet lies outside it.
TEST_F(Permission, Helpers) {
    EXPECT_TRUE(permission::__isWildcardMatch("os.*"));
    EXPECT_FALSE(permission::__isWildcardMatch("os"));
    EXPECT_FALSE(permission::__isWildcardMatch("*"));
    EXPECT_EQ(permission::__getModuleFromMethod("filesystem.readFile"), "filesystem");
    EXPECT_EQ(permission::__getModuleFromMethod("os"), "os");
    EXPECT_EQ(permission::__getModuleFromMethod(""), "");
    EXPECT_TRUE(permission::__isPathInScope("/home/u/data/x.txt", "/home/u/data"));
    EXPECT_FALSE(permission::__isPathInScope("/home/u/database", "/home/u/data"));
}

} // namespace
