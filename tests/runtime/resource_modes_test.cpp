// The runtime finds its application where a user puts it: in a folder, in resources.cor beside
// the executable, or injected into the executable itself.
#include "support/bundles.h"
#include "support/runtime_process.h"
#include "support/test_support.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using namespace std::chrono_literals;
using testing_support::RuntimeProcess;
using testing_support::TempDir;
namespace stdfs = std::filesystem;

namespace {

using testing_support::kHeadless;

// Configured for cloud mode, so a runtime that read it idles; without it a headless runtime
// starts in window mode and stops at once with status 1.
const char* kCloudConfig = R"({"applicationId": "t.packed", "defaultMode": "cloud",
                              "exportAuthInfo": true})";

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Starts `executable` in place of the runtime under test: its own path is its argv[0], so its
// directory is the application directory.
std::unique_ptr<RuntimeProcess> start(const std::string& executable, const std::string& workdir,
                                      const std::vector<std::string>& args) {
    std::string saved = testing_support::runtimeBinary();
    ::setenv("CORVANE_BIN", executable.c_str(), 1);
    auto runtime = std::make_unique<RuntimeProcess>(workdir, args, kHeadless);
    ::setenv("CORVANE_BIN", saved.c_str(), 1);
    return runtime;
}

std::string modeLine(const std::string& mode, const std::string& source) {
    return "Resource mode \"" + mode + "\": application files are read from " + source;
}

// A copy of the runtime in `dir`: its directory is the application directory.
std::string copyRuntime(const TempDir& dir, const std::string& name = "corvane") {
    std::string target = dir.str() + "/" + name;
    stdfs::copy_file(testing_support::runtimeBinary(), target);
    return target;
}

std::string packExecutable(const std::string& appDir, const TempDir& into,
                           const std::string& name) {
    std::string target = into.str() + "/" + name;
    EXPECT_EQ(testing_support::runPack({"--executable", "--runtime",
                                        testing_support::runtimeBinary(), "-o", target, appDir}),
              0);
    return target;
}

// Puts the injector's fuse back to "not injected"; the section stays where it is.
void unsetFuse(const std::string& executable) {
    std::string image = testing_support::readAll(executable);
    std::string fuse = std::string("POSTJECT_SENTINEL_") + "fce680ab2cc467b6e072b8b5df1996b2:";
    size_t at = image.find(fuse + "1");
    ASSERT_NE(at, std::string::npos);
    image[at + fuse.size()] = '0';
    stdfs::remove(executable);
    writeFile(executable, image);
    stdfs::permissions(executable, stdfs::perms::owner_all);
}

// Starts `executable` headless with `args` and checks that it idles (it read a cloud-mode
// configuration), then ends it.
void expectIdles(const std::string& executable, const std::vector<std::string>& args,
                 const std::string& expectedLine) {
    TempDir elsewhere;
    auto runtime = start(executable, elsewhere.str(), args);
    EXPECT_TRUE(runtime->waitForOutput(expectedLine, 10s)) << runtime->out() << runtime->err();
    EXPECT_FALSE(runtime->waitExit(700ms)) << runtime->out() << runtime->err();
    EXPECT_EQ(runtime->out().find("CE_CF_UNBLDCF"), std::string::npos)
        << "the configuration was read\n"
        << runtime->out();
    runtime->signal(SIGTERM);
    EXPECT_EQ(runtime->waitExit(10s), 143);
}

// Starts `executable` headless and checks that it found no configuration: window mode fails.
std::string expectNoConfiguration(const std::string& executable,
                                  const std::vector<std::string>& args) {
    TempDir elsewhere;
    auto runtime = start(executable, elsewhere.str(), args);
    EXPECT_EQ(runtime->waitExit(20s), 1) << runtime->out();
    EXPECT_NE(runtime->out().find("CE_CF_UNBLDCF"), std::string::npos) << runtime->out();
    return runtime->out();
}

TEST(ResourceModes, TheSampleApplicationRunsInAllThreeModes) {
    std::string sample = CORVANE_SOURCE_DIR "/examples/hello";

    TempDir folder;
    stdfs::copy(sample, folder.path(), stdfs::copy_options::recursive);
    expectIdles(testing_support::runtimeBinary(), {"--path=" + folder.str(), "--mode=cloud"},
                modeLine("directory", folder.str()));

    TempDir bundled;
    ASSERT_EQ(testing_support::runPack({"-o", bundled.str() + "/resources.cor", sample}), 0);
    std::string runtime = copyRuntime(bundled);
    expectIdles(runtime, {"--mode=cloud"}, modeLine("bundle", bundled.str() + "/resources.cor"));

    TempDir single;
    std::string executable = packExecutable(sample, single, "hello");
    expectIdles(executable, {"--mode=cloud"},
                modeLine("embedded", "the bundle injected into " + executable));
    EXPECT_EQ(stdfs::directory_iterator(single.path())->path().filename(), "hello")
        << "nothing but the executable is needed";
}

TEST(ResourceModes, AConfigurationOnlyInTheBundleIsRead) {
    TempDir source;
    source.write("corvane.config.json", kCloudConfig);
    source.write("resources/index.html", "<p>packed</p>");
    TempDir app;
    ASSERT_EQ(testing_support::runPack({"-o", app.str() + "/resources.cor", source.str()}), 0);
    std::string runtime = copyRuntime(app);

    expectIdles(runtime, {}, modeLine("bundle", app.str() + "/resources.cor"));
    // The bundled configuration asked for the auth info file, which only its owner may read.
    struct stat info {};
    ASSERT_EQ(::stat((app.path() / ".tmp/auth_info.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::string log = expectNoConfiguration(runtime, {"--res-mode=directory"});
    EXPECT_EQ(log.find("Resource mode"), std::string::npos) << "directory chosen: nothing said";

    // A broken bundle is not trusted: the runtime says why and uses the folder.
    std::string image = testing_support::readAll(app.path() / "resources.cor");
    writeFile(app.str() + "/resources.cor", image.substr(0, image.size() - 5));
    log = expectNoConfiguration(runtime, {});
    EXPECT_NE(log.find("CE_RS_UNBLDRE: Unable to load application resource file " + app.str() +
                       "/resources.cor: the entry /resources/index.html reaches past the end"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(modeLine("directory", app.str())), std::string::npos) << log;
}

TEST(ResourceModes, AnInjectedExecutableNeedsItsFuse) {
    TempDir source;
    source.write("corvane.config.json", kCloudConfig);
    source.write("settings/nested/other.json", kCloudConfig);
    source.write("settings/broken.json", "{not json");
    TempDir single;
    std::string executable = packExecutable(source.str(), single, "app");
    expectIdles(executable, {}, modeLine("embedded", "the bundle injected into " + executable));
    // Any file of the injected bundle can be read, not only the one at the top.
    expectIdles(executable, {"--config-file=/settings/nested/other.json"},
                modeLine("embedded", "the bundle injected into " + executable));
    {
        TempDir elsewhere;
        auto runtime = start(executable, elsewhere.str(), {"--config-file=/settings/broken.json"});
        EXPECT_EQ(runtime->waitExit(10s), 1);
        EXPECT_NE(runtime->out().find("CE_CF_UNBPRCF"), std::string::npos)
            << "found and read, but not JSON\n"
            << runtime->out();
    }
    // A packed executable is no runtime to pack into: the injector would refuse a second note.
    EXPECT_EQ(testing_support::runPack({"--executable", "--runtime", executable, "-o",
                                        single.str() + "/twice", source.str()}),
              1);
    EXPECT_FALSE(stdfs::exists(single.path() / "twice"));

    // Asked for bundle resources, the runtime does not look at the injected image.
    expectNoConfiguration(executable, {"--res-mode=bundle"});

    // With the fuse unset the section is never looked at: a bundle beside it is used, or the
    // folder when there is none.
    TempDir unfused;
    std::string copy = unfused.str() + "/app";
    stdfs::copy_file(executable, copy);
    unsetFuse(copy);
    std::string log = expectNoConfiguration(copy, {});
    EXPECT_NE(log.find(modeLine("directory", unfused.str())), std::string::npos) << log;
    ASSERT_EQ(testing_support::runPack({"-o", unfused.str() + "/resources.cor", source.str()}), 0);
    expectIdles(copy, {}, modeLine("bundle", unfused.str() + "/resources.cor"));
}

TEST(ResourceModes, AHostileInjectedImageIsRefused) {
    TempDir single;
    std::string executable = copyRuntime(single, "app");
    std::string image = testing_support::makeImage(
        R"({"files":{"corvane.config.json":{"size":4096,"offset":"0"}}})", "{}");
    std::string imageFile = single.write("image.bin", image);
    ASSERT_EQ(testing_support::runProgram({CORVANE_SOURCE_DIR "/node_modules/.bin/postject",
                                           executable, "CORVANEJS_RESOURCES_COR", imageFile},
                                          {}, "", std::chrono::minutes(2))
                  .status,
              0);
    single.write("corvane.config.json", kCloudConfig);
    TempDir elsewhere;
    auto started = start(executable, elsewhere.str(), {});
    RuntimeProcess& runtime = *started;
    EXPECT_TRUE(runtime.waitForOutput(modeLine("directory", single.str()), 10s)) << runtime.out();
    EXPECT_NE(runtime.out().find("CE_RS_UNBLDRE: Unable to load application resource file "
                                 "injected into " +
                                 executable + ": the entry /corvane.config.json reaches past"),
              std::string::npos)
        << runtime.out();
    EXPECT_FALSE(runtime.waitExit(500ms)) << "the folder's cloud configuration was read";
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.waitExit(10s), 143);
}

} // namespace
