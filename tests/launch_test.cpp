// The page that brings the browser into the application: in a file only this user can read, in
// a folder only this user can open, and gone once removed.
#include "app/launch.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

mode_t launchModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(LaunchPage, IsWrittenWhereOnlyThisUserCanReadIt) {
    testing_support::TempDir runtimeDir;
    testing_support::TempDir temp;
    testing_support::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", runtimeDir.str());
    env.set("TMPDIR", temp.str());
    struct Case {
        const char* name;
        bool placeIsOpen; // the application's place exists, but others may look into it
    } cases[] = {{"in the runtime folder", false}, {"beside a place others can open", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path place = runtimeDir.path() / "t.launch";
        std::filesystem::remove_all(place);
        if (c.placeIsOpen) {
            std::filesystem::create_directory(place);
            std::filesystem::permissions(place, std::filesystem::perms(0755));
        }
        std::string problem;
        std::string url = "http://127.0.0.1:5/__corvane_launch/code\"</script>";
        std::string address = launch::writePage("t.launch", url, problem);
        ASSERT_EQ(address.rfind("file:///", 0), 0u) << problem;
        std::filesystem::path page = address.substr(7);
        std::filesystem::path folder = page.parent_path();
        EXPECT_EQ(folder == place, !c.placeIsOpen) << folder;
        if (c.placeIsOpen) {
            EXPECT_EQ(folder.parent_path(), temp.path());
        }
        EXPECT_EQ(page.extension(), ".html");
        EXPECT_EQ(launchModeOf(page), 0600u);
        EXPECT_EQ(launchModeOf(folder), 0700u);
        // The address goes into the script as one string, which no text of it can end.
        EXPECT_NE(
            testing_support::readAll(page).find(
                R"(location.replace("http://127.0.0.1:5/__corvane_launch/code\"\u003c/script>"))"),
            std::string::npos)
            << testing_support::readAll(page);
        launch::removePage();
        EXPECT_FALSE(std::filesystem::exists(page));
        // A folder made for the page alone goes with it.
        EXPECT_EQ(std::filesystem::exists(folder), !c.placeIsOpen);
        launch::removePage();
    }
}

} // namespace
