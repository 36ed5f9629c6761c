// A runtime killed at random moments while it stores large values leaves every key whole.
#include "app/runtime.h"
#include "support/native.h"
#include "support/runtime_page.h"
#include "support/runtime_process.h"
#include "support/test_support.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <sys/wait.h>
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

// Two values of different lengths and bytes: a torn, cut or mixed file matches neither.
const std::string kValues[] = {std::string(3 << 19, 'a'), std::string(2 << 19, 'b')};

bool isWhole(const std::string& content) {
    return content == kValues[0] || content == kValues[1];
}

// A child process that starts the runtime for `app` through its own start-up and stores the two
// values in turn for ever, as a page's storage.setData calls would. It writes one byte to
// `ready` after its first write.
pid_t startWriter(const TempDir& app, int ready) {
    pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    runtime::StartOptions options;
    options.handleSignals = false;
    runtime::start(json::array({app.str() + "/corvane", "--path=" + app.str(),
                                "--res-mode=directory", "--enable-server=false",
                                "--export-auth-info=false", "--logging-enabled=false"}),
                   options);
    for (uint64_t turn = 0;; ++turn) {
        json reply = testing_support::callNative("storage.setData",
                                                 {{"key", "doc"}, {"data", kValues[turn % 2]}});
        if (reply != json({{"success", true}})) {
            ::_exit(3);
        }
        if (turn == 0) {
            char byte = 1;
            [[maybe_unused]] auto wrote = ::write(ready, &byte, 1);
        }
    }
}

TEST(StorageCrash, KilledWritersLeaveTheOldValueOrTheNewOne) {
    TempDir app;
    app.write("corvane.config.json",
              R"({"defaultMode": "cloud", "enableServer": true, "enableNativeAPI": true,
                  "exportAuthInfo": true})");
    std::random_device seed;
    unsigned seedValue = seed();
    std::mt19937 random(seedValue);
    SCOPED_TRACE("seed " + std::to_string(seedValue));
    auto keyFile = app.path() / ".storage" / "doc.corstorage";

    bool cutWriteSeen = false;
    for (int kill = 0; kill < 50; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        auto begun = std::chrono::steady_clock::now();
        pid_t writer = startWriter(app, ready[1]);
        ::close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        ASSERT_EQ(::poll(&wait, 1, 20000), 1);
        ::close(ready[0]);
        // The kill comes at a random moment within about two more writes.
        auto firstWrite = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - begun);
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int64_t>(0, 2 * firstWrite.count())(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

        std::string content = testing_support::readAll(keyFile);
        ASSERT_TRUE(isWhole(content))
            << "after kill " << kill << " the value has " << content.size() << " bytes";
        for (const auto& entry : stdfs::directory_iterator(keyFile.parent_path())) {
            cutWriteSeen = cutWriteSeen || entry.path().filename().string().find(".corstorage-") !=
                                               std::string::npos;
        }
    }
    // A write's temporary file stayed behind: a kill cut a write at least once, or the test
    // proved nothing.
    EXPECT_TRUE(cutWriteSeen);

    // Through the real executable: the temporary files of cut writes are no keys, and the value
    // reads back whole.
    RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, kHeadless);
    RuntimePage page(runtime, app);
    EXPECT_EQ(page.call("storage.getKeys"), json({{"returnValue", {"doc"}}, {"success", true}}));
    json value = page.call("storage.getData", {{"key", "doc"}});
    EXPECT_TRUE(value.contains("returnValue") && isWhole(value["returnValue"]));
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(10s), 143);
}

} // namespace
