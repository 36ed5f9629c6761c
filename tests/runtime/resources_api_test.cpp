// Every resources method through the real server, with the application in a folder, in a
// resources.cor beside the runtime, and injected into the runtime: all made by the real packer.
#include "support/bundles.h"
#include "support/runtime_page.h"
#include "support/runtime_process.h"
#include "support/test_support.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::RuntimePage;
using testing_support::RuntimeProcess;
using testing_support::TempDir;
namespace stdfs = std::filesystem;

namespace {

using testing_support::kHeadless;
// The length is passed because the data holds zero bytes: built from the bare literal, the string
// would end at the first of them, after 8 of its 19 bytes.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00\x01", 19);
const std::string kPngBase64 = "iVBORw0KGgoAAAANSUhEUv8AAQ==";

// Tests compare the whole answer with this object, so an additional field fails them as much as a
// wrong value.
json ok(json value) {
    return {{"returnValue", std::move(value)}, {"success", true}};
}

// An error answer carries no "success" field at all, not one set to false.
json failed(const std::string& code, const std::string& message) {
    return {{"error", {{"code", code}, {"message", message}}}};
}

// Directories are left out, so an empty one goes unnoticed. A root that doesn't exist makes the
// iterator throw, which fails the test.
std::set<std::string> filesBelow(const stdfs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.insert(stdfs::relative(entry.path(), root).generic_string());
        }
    }
    return files;
}

// The same tree serves as the application folder and as the packer's input, which lets one set of
// expected values cover all modes.
void fillApplication(const TempDir& app) {
    app.write("corvane.config.json",
              R"({"applicationId": "t.res", "defaultMode": "cloud", "enableServer": true,
                  "enableNativeAPI": true, "exportAuthInfo": true,
                  "cli": {"resourcesPath": "/resources/"}})");
    app.write("resources/index.html", "<p>h\xc3\xa9llo</p>");
    app.write("resources/img/pixel.png", kPng);
}

// Starts `executable` (its directory is the application directory unless `args` says) and
// runs every method against it. `mode` is the resource mode it must report.
void checkEveryMethod(const std::string& executable, const TempDir& appDir,
                      const std::vector<std::string>& args, const std::string& mode) {
    SCOPED_TRACE(mode);
    // Saved before the override and put back right after the start, because the later modes pack
    // and copy whatever runtimeBinary() names.
    std::string saved = testing_support::runtimeBinary();
    ::setenv("CORVANE_BIN", executable.c_str(), 1);
    RuntimeProcess runtime(appDir.str(), args, kHeadless);
    ::setenv("CORVANE_BIN", saved.c_str(), 1);
    RuntimePage page(runtime, appDir);
    // A failed ASSERT returns from this function only; the calling test still goes on to its next
    // mode.
    ASSERT_TRUE(page.connected()) << runtime.out();
    bool dir = mode == "directory";

    json files = page.call("resources.getFiles")["returnValue"];
    std::vector<std::string> inTree{"/corvane.config.json", "/resources", "/resources/img",
                                    "/resources/img/pixel.png", "/resources/index.html"};
    // Directory iteration has no fixed order, so entries from the third on are compared as a set.
    // The size check comes first: it keeps begin() + 2 in range and, as a set drops duplicates,
    // makes a repeated entry show up.
    if (dir) {
        // The configuration, the resources folder, then what is below it in listing order.
        ASSERT_EQ(files.size(), 5u) << files;
        EXPECT_EQ(files[0], "/corvane.config.json");
        EXPECT_EQ(files[1], "/resources");
        EXPECT_EQ(std::set<std::string>(files.begin() + 2, files.end()),
                  (std::set<std::string>{"/resources/img", "/resources/img/pixel.png",
                                         "/resources/index.html"}));
    } else {
        // Here the order counts too: the bundle's listing must come back sorted exactly as inTree
        // is.
        EXPECT_EQ(files, json(inTree));
    }

    // In a folder the error names the full path on disk; from a bundle it names the path as the
    // caller gave it.
    std::string missing =
        dir ? failed("CE_FS_NOPATHE", "Unable to open path " + appDir.str() + "/resources/missing")
                  .dump()
            : failed("CE_RS_NOPATHE", "Path (/resources/missing) doesn't "
                                      "exist in resources")
                  .dump();
    EXPECT_EQ(page.call("resources.getStats", {{"path", "/resources/missing"}}).dump(), missing);
    EXPECT_EQ(page.call("resources.getStats", {{"path", "/resources/img/pixel.png"}}),
              ok({{"size", kPng.size()}, {"isFile", true}, {"isDirectory", false}}));
    json folder = page.call("resources.getStats", {{"path", "/resources"}});
    EXPECT_EQ(folder["returnValue"]["isDirectory"], true);
    // A bundled folder reports a fixed 4096, while a real one's size depends on the file system
    // and isn't checked. A path that goes on below a file must count as missing, not resolve to
    // that file.
    if (!dir) {
        EXPECT_EQ(folder["returnValue"]["size"], 4096);
        EXPECT_EQ(
            page.call("resources.getStats", {{"path", "/resources/index.html/x"}})["error"]["code"],
            "CE_RS_NOPATHE");
    }

    EXPECT_EQ(page.call("resources.readFile", {{"path", "/resources/index.html"}}),
              ok("<p>h\xc3\xa9llo</p>"));
    EXPECT_EQ(page.call("resources.readBinaryFile", {{"path", "/resources/img/pixel.png"}}),
              ok(kPngBase64));
    EXPECT_EQ(page.call("resources.readFile", {{"path", "/nope.txt"}})["error"]["code"],
              dir ? "CE_FS_FILRDER" : "CE_RS_NOPATHE");

    TempDir out;
    // Neither x nor y exists yet, so extraction has to create the parent folders.
    std::string single = out.str() + "/x/y/pixel.png";
    EXPECT_EQ(page.call("resources.extractFile",
                        {{"path", "/resources/img/pixel.png"}, {"destination", single}}),
              json({{"success", true}}));
    EXPECT_EQ(testing_support::readAll(single), kPng);
    // Unlike getStats and readFile, extraction reports the same error in every mode.
    EXPECT_EQ(
        page.call("resources.extractFile",
                  {{"path", "/nope.txt"}, {"destination", out.str() + "/nope"}}),
        failed("CE_RS_FILEXTF", "Unable to extract the requested file to " + out.str() + "/nope"));
    // A trailing slash must change nothing. The path's length, 10 or 11, gives each round its own
    // fresh target, site10 or site11.
    for (const char* path : {"/resources", "/resources/"}) {
        std::string target = out.str() + "/site" + std::to_string(std::string(path).size());
        EXPECT_EQ(
            page.call("resources.extractDirectory", {{"path", path}, {"destination", target}}),
            json({{"success", true}}));
        // Names are relative to the extracted folder: the "resources" prefix must not reappear
        // below the target.
        EXPECT_EQ(filesBelow(target), (std::set<std::string>{"index.html", "img/pixel.png"}));
    }
    std::string everything = out.str() + "/all";
    EXPECT_EQ(page.call("resources.extractDirectory", {{"path", "/"}, {"destination", everything}}),
              json({{"success", true}}));
    std::set<std::string> all = filesBelow(everything);
    for (const char* file :
         {"corvane.config.json", "resources/index.html", "resources/img/pixel.png"}) {
        // Only presence is checked, since in directory mode the application folder can also hold
        // files the runtime wrote, such as .tmp/auth_info.json.
        EXPECT_EQ(all.count(file), 1u) << file;
    }
    EXPECT_EQ(testing_support::readAll(everything + "/resources/img/pixel.png"), kPng);

    runtime.signal(SIGTERM);
    // 143 is 128 + 15, the status for an end by SIGTERM.
    EXPECT_EQ(runtime.waitExit(10s), 143);
}

TEST(ResourcesApi, EveryMethodInAllThreeModes) {
    TempDir folder;
    fillApplication(folder);
    checkEveryMethod(testing_support::runtimeBinary(), folder,
                     {"--path=" + folder.str(), "--res-mode=directory"}, "directory");

    TempDir bundled;
    // The folder is packed after a runtime has already run in it, so the exact five-entry listing
    // expected from the bundle also shows that nothing written by that run was packed.
    ASSERT_EQ(testing_support::runPack({"-o", bundled.str() + "/resources.cor", folder.str()}), 0);
    stdfs::copy_file(testing_support::runtimeBinary(), bundled.path() / "corvane");
    checkEveryMethod(bundled.str() + "/corvane", bundled, {}, "bundle");

    TempDir single;
    std::string executable = single.str() + "/app";
    ASSERT_EQ(
        testing_support::runPack({"--executable", "--runtime", testing_support::runtimeBinary(),
                                  "-o", executable, folder.str()}),
        0);
    // The directory starts with nothing but the executable, so these answers can't come from files
    // beside it.
    checkEveryMethod(executable, single, {}, "embedded");
}

} // namespace
