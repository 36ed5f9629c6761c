// An application as the desktop runs it: installed in a folder its user cannot write, and kept
// to one instance per user.
#include "support/runtime_page.h"
#include "support/runtime_process.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::RuntimePage;
using testing_support::RuntimeProcess;
using testing_support::TempDir;
namespace stdfs = std::filesystem;

namespace {

using testing_support::kHeadless;

// Used as both user and group id when the tests run as root. It must stay equal to the 65534
// written out in the setpriv script below: if they differed, the runtime could not write to the
// data home it is given.
constexpr uid_t kNobody = 65534;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". An empty `part` would match at every position and give text.size() + 1.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(InstalledApp, AFolderTheUserCannotWriteKeepsTheDataInTheUsersDataHome) {
    // `notices` is an exact count, checked once against the error output and once against the log
    // file, so a warning given twice fails as surely as a missing one.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        size_t notices;
    } cases[] = {
        {"configured to keep its data beside it", {}, 1},
        // As the command a package installs starts it: nothing to tell.
        {"started with its data in the data home",
         {"--data-location=system", "--storage-location=system"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir app;
        TempDir home;
        TempDir wrapper;
        // The file has to be written before the modes below take away write permission on the
        // folder. Its "dataLocation": "app" applies to both cases; the second case overrides it
        // from the command line.
        app.write("corvane.config.json",
                  R"({"applicationId": "org.example.readonly", "defaultMode": "cloud",
                      "enableServer": true, "enableNativeAPI": true, "exportAuthInfo": true,
                      "nativeAllowList": ["storage.*"], "dataLocation": "app"})");
        ::chmod(app.str().c_str(), 0555);
        ::chmod((app.path() / "corvane.config.json").c_str(), 0444);
        // Created by the test and not left to the runtime, because under root it must exist before
        // it can be given to the other user.
        stdfs::path dataHome = home.path() / "data";
        stdfs::create_directory(dataHome);
        testing_support::ScopedEnv env;
        if (::geteuid() == 0) {
            // The superuser writes everywhere: the runtime runs as an ordinary user instead.
            for (const auto* dir : {&app, &home, &wrapper}) {
                ::chmod(dir->str().c_str(), 0755);
            }
            // Only the data home changes hands. The folder around it stays root's, so a runtime
            // that wrote anywhere else under `home` would fail.
            ASSERT_EQ(::chown(dataHome.c_str(), kNobody, kNobody), 0);
            // The runtime path is taken before CORVANE_BIN is pointed at this script, so the
            // script cannot end up starting itself. `exec` replaces the shell, which keeps the
            // process id the test started, and "$@" passes each argument on unchanged.
            std::string script = wrapper.write(
                "corvane", "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups " +
                               testing_support::runtimeBinary() + " \"$@\"\n");
            ::chmod(script.c_str(), 0755);
            env.set("CORVANE_BIN", script);
        }
        std::vector<std::string> args{"--path=" + app.str()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RuntimeProcess runtime(
            app.str(), args,
            {"-DISPLAY", "-WAYLAND_DISPLAY", "XDG_DATA_HOME=" + dataHome.string()});
        stdfs::path data = dataHome / "org.example.readonly";
        // The page is given the data folder, where FirstInstance below gives the application
        // folder, since this runtime is expected to keep its files under the data home, in a
        // folder named after the applicationId.
        RuntimePage page(runtime, data);
        ASSERT_TRUE(page.connected()) << runtime.out() << runtime.err();

        // The value is written and read back through the API first; the file check after that
        // shows where it landed on disk.
        EXPECT_EQ(page.call("storage.setData", {{"key", "kept"}, {"data", "yes"}}),
                  json({{"success", true}}));
        EXPECT_EQ(page.call("storage.getData", {{"key", "kept"}})["returnValue"], "yes");
        EXPECT_TRUE(stdfs::exists(data / ".storage" / "kept.corstorage"));
        std::string notice = "cannot be written by this user";
        EXPECT_EQ(occurrences(runtime.err(), notice), c.notices) << runtime.err();
        EXPECT_EQ(occurrences(testing_support::readAll(data / "corvanejs.log"), notice), c.notices);
        // Nothing was written beside the application.
        EXPECT_EQ(std::distance(stdfs::directory_iterator(app.path()), stdfs::directory_iterator()),
                  1);
        ::chmod(app.str().c_str(), 0755);
    }
}

// `args` is taken by value, so the addition goes to a copy and the result can be used directly in
// a member initialiser: {"--path=/a"} with {"x"} gives {"--path=/a", "x"}.
std::vector<std::string> withArgs(std::vector<std::string> args,
                                  const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Whether the runtime's standard error comes to hold `text` within 10 s: the pipes of standard
// output and error are read apart, so a line on one may come before the same on the other.
bool errorSays(const RuntimeProcess& runtime, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (runtime.err().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A first instance in cloud mode with a page connected, its socket under `runDir`.
struct FirstInstance {
    FirstInstance(const TempDir& app, const std::string& runDir,
                  const std::vector<std::string>& args = {})
        : runtime(app.str(), withArgs({"--path=" + app.str()}, args),
                  {"-DISPLAY", "-WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + runDir}),
          page(runtime, app) {}
    // Declared before `page` because members are built in declaration order and the page needs a
    // running runtime. Destruction runs the other way, so the page goes first.
    RuntimeProcess runtime;
    RuntimePage page;
};

const char* const kSingleApp =
    R"({"applicationId": "org.example.single", "singleInstance": true, "protocols": ["myapp"],
        "defaultMode": "cloud", "enableServer": true, "enableNativeAPI": true,
        "exportAuthInfo": true, "nativeAllowList": ["app.*"]})";

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheFirstAndEnds) {
    TempDir app;
    TempDir run;
    app.write("corvane.config.json", kSingleApp);
    std::string document = app.write("notes/today.txt", "x");
    std::string runDir = run.str();
    // Started by a link, the first instance tells its first page.
    auto first =
        std::make_unique<FirstInstance>(app, runDir, std::vector<std::string>{"myapp://first"});
    ASSERT_TRUE(first->page.connected());
    auto own = first->page.client().nextMatching(
        [](const json& m) { return m.value("event", "") == "appOpen"; }, 10s);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->json()["data"]["urls"], json({"myapp://first"}));
    // The same launch, whenever a page asks, without the runtime's own flags.
    EXPECT_EQ(first->page.call("app.getLaunch"), json({{"success", true},
                                                       {"returnValue",
                                                        {{"args", {"myapp://first"}},
                                                         {"cwd", app.str()},
                                                         {"urls", {"myapp://first"}},
                                                         {"files", json::array()}}}}));

    RuntimeProcess later(app.str(),
                         {"--path=" + app.str(), "myapp://hello?x=1", "notes/today.txt", "--flag",
                          "--window-width=300", "other:thing",
                          "file://" + app.str() + "/notes/to%20day.txt"},
                         {"-DISPLAY", "-WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + runDir});
    EXPECT_EQ(later.waitExit(10s), 0) << later.out() << later.err();
    EXPECT_EQ(later.out().find("is available at"), std::string::npos) << later.out();
    auto event = first->page.client().nextMatching(
        [](const json& m) { return m.value("event", "") == "appOpen"; }, 10s);
    ASSERT_TRUE(event);
    json data = event->json()["data"];
    // The application's arguments, without the flags the runtime reads itself.
    EXPECT_EQ(data["args"], json({"myapp://hello?x=1", "notes/today.txt", "--flag", "other:thing",
                                  "file://" + app.str() + "/notes/to%20day.txt"}));
    EXPECT_EQ(data["cwd"], app.str());
    EXPECT_EQ(data["urls"], json({"myapp://hello?x=1"}));
    EXPECT_EQ(data["files"], json({document, app.str() + "/notes/to day.txt"}));
    struct stat place {};
    ASSERT_EQ(::stat((runDir + "/org.example.single").c_str(), &place), 0);
    EXPECT_EQ(place.st_mode & 0777, 0700u);
    struct stat socket {};
    ASSERT_EQ(::stat((runDir + "/org.example.single/instance.sock").c_str(), &socket), 0);
    EXPECT_EQ(socket.st_mode & 0777, 0600u);

    // Killed, the first leaves its socket behind; the next launch takes its place.
    first->runtime.signal(SIGKILL);
    first->runtime.waitExit(10s);
    first.reset();
    FirstInstance next(app, runDir);
    EXPECT_TRUE(next.page.connected()) << next.runtime.out() << next.runtime.err();
    RuntimeProcess again(app.str(), {"--path=" + app.str(), "myapp://again"},
                         {"-DISPLAY", "-WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + runDir});
    EXPECT_EQ(again.waitExit(10s), 0);
    auto second = next.page.client().nextMatching(
        [](const json& m) { return m.value("event", "") == "appOpen"; }, 10s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->json()["data"]["urls"], json({"myapp://again"}));

    // Ended in order (app.exit, a signal), an instance leaves nothing behind, and the next
    // launch is the instance.
    std::string ownPlace = runDir + "/org.example.single";
    next.page.send("app.exit", {{"code", 5}});
    EXPECT_EQ(next.runtime.waitExit(10s), 5);
    EXPECT_FALSE(stdfs::exists(ownPlace)) << "the socket and the lock stayed after app.exit";
    FirstInstance last(app, runDir);
    ASSERT_TRUE(last.page.connected());
    EXPECT_TRUE(stdfs::exists(ownPlace + "/instance.sock"));
    last.runtime.signal(SIGTERM);
    EXPECT_EQ(last.runtime.waitExit(10s), 143);
    EXPECT_FALSE(stdfs::exists(ownPlace)) << "the socket and the lock stayed after SIGTERM";
}

// A connection to the instance's socket that never says anything, as a stuck or hostile
// program of the same user's would hold; -1 when the socket takes no more connections now.
int silentConnection(const std::string& socketPath) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A launch never waits on the instance for more than a few seconds: silent connections do not
// hold it up, and when the instance itself does not answer (stopped here), the launch says so
// and runs as an instance of its own.
TEST(SingleInstance, NeitherSilentConnectionsNorAStoppedInstanceHoldUpALaunch) {
    TempDir app;
    TempDir run;
    app.write("corvane.config.json", kSingleApp);
    std::vector<std::string> env{"-DISPLAY", "-WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + run.str()};
    FirstInstance first(app, run.str());
    ASSERT_TRUE(first.page.connected()) << first.runtime.out() << first.runtime.err();

    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        int fd = silentConnection(run.str() + "/org.example.single/instance.sock");
        EXPECT_GE(fd, 0) << "connection " << i;
        silent.push_back(fd);
    }
    RuntimeProcess later(app.str(), {"--path=" + app.str(), "myapp://past-the-silent"}, env);
    EXPECT_EQ(later.waitExit(5s), 0) << later.out() << later.err();
    auto event = first.page.client().nextMatching(
        [](const json& m) { return m.value("event", "") == "appOpen"; }, 10s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->json()["data"]["urls"], json({"myapp://past-the-silent"}));
    // The instance closes the silent ones once their time is up.
    for (int fd : silent) {
        pollfd closed{fd, POLLIN, 0};
        char byte;
        EXPECT_TRUE(fd >= 0 && ::poll(&closed, 1, 20000) == 1 && ::recv(fd, &byte, 1, 0) == 0);
        ::close(fd);
    }

    // The launch gives up after 3 s; the deadline here only keeps a hang from passing.
    first.runtime.signal(SIGSTOP);
    RuntimeProcess alone(app.str(), {"--path=" + app.str()}, env);
    bool said = errorSays(alone, "singleInstance: the running instance did not take the launch "
                                 "within 3 s; this launch runs as an instance of its own.");
    first.runtime.signal(SIGCONT);
    EXPECT_TRUE(said) << alone.err();
    EXPECT_TRUE(alone.waitForOutput("is available at", 10s)) << alone.out();
}

TEST(SingleInstance, APlaceOthersCanEnterIsNeverUsed) {
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;
    } cases[] = {
        {"open to the group and others", 0755, false},
        {"another user's", 0700, true},
    };
    for (const auto& c : cases) {
        if (c.otherOwner && ::geteuid() != 0) {
            continue; // only the superuser can give a folder away
        }
        SCOPED_TRACE(c.name);
        TempDir app;
        TempDir run;
        app.write("corvane.config.json", kSingleApp);
        std::string place = run.str() + "/org.example.single";
        ASSERT_EQ(::mkdir(place.c_str(), c.mode), 0);
        ::chmod(place.c_str(), c.mode);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(place.c_str(), kNobody, kNobody), 0);
        }
        // Each launch runs on its own, and says why.
        FirstInstance one(app, run.str());
        EXPECT_TRUE(one.page.connected());
        EXPECT_TRUE(errorSays(one.runtime, "is not a folder of this user's")) << one.runtime.err();
        EXPECT_FALSE(stdfs::exists(place + "/instance.sock"));
    }
}

} // namespace
