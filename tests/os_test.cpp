#include "support/scoped_env.h"
#include "support/test_support.h"
#include "user.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// The home the folders hang from: $HOME for ordinary users, the password database for root.
std::string folderHome() {
    const char* home = std::getenv("HOME");
    if (::getuid() != 0 && home && *home) {
        return home;
    }
    struct passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_dir : "";
}

TEST(OsPaths, BaseDirectoriesFollowTheEnvironment) {
    TempDir dir;
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", dir.str() + "/config/");
    env.set("XDG_DATA_HOME", dir.str() + "/data");
    env.set("XDG_CACHE_HOME", "relative/cache");
    std::filesystem::create_directory(dir.path() / "tmp");
    env.set("TMPDIR", dir.str() + "/tmp/");

    EXPECT_EQ(os::getPath("config"), dir.str() + "/config");
    EXPECT_EQ(os::getPath("data"), dir.str() + "/data");
    EXPECT_EQ(os::getPath("saveGames1"), dir.str() + "/data");
    EXPECT_EQ(os::getPath("saveGames2"), dir.str() + "/data");
    // A relative value is not a base directory: the default applies.
    EXPECT_EQ(os::getPath("cache"), folderHome() + "/.cache");
    EXPECT_EQ(os::getPath("temp"), dir.str() + "/tmp");
    struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(os::getPath("home"), entry->pw_dir);

    env.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(os::getPath("data"), folderHome() + "/.local/share");
}

TEST(OsPaths, UserDirectoriesComeFromUserDirsOrDefaults) {
    TempDir dir;
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", dir.str());
    EXPECT_EQ(os::getPath("documents"), folderHome() + "/Documents");
    EXPECT_EQ(os::getPath("video"), folderHome() + "/Videos");

    dir.write("user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                "XDG_DOCUMENTS_DIR=\"$HOME/Docs/\"\n"
                                "XDG_MUSIC_DIR=\"/srv/music\"\n"
                                "XDG_PICTURES_DIR=\"relative\"\n"
                                "XDG_DOWNLOAD_DIR=\n");
    EXPECT_EQ(os::getPath("documents"), folderHome() + "/Docs");
    EXPECT_EQ(os::getPath("music"), "/srv/music");
    EXPECT_EQ(os::getPath("pictures"), folderHome() + "/Pictures");
    EXPECT_EQ(os::getPath("downloads"), folderHome() + "/Downloads");
    EXPECT_EQ(os::getPath("desktop"), folderHome() + "/Desktop");
}

TEST(OsPaths, UnknownNamesAreEmpty) {
    for (const char* name : {"Documents", "TEMP", "", "documents ", "saveGames3", "downloads/"}) {
        EXPECT_EQ(os::getPath(name), "") << name;
    }
}

} // namespace
