#include "core/system/user.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <unistd.h>

using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

std::string passwdHome() {
    struct passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Points HOME at a folder of the test, apart from the password database's home, so that each
// expectation shows which of the two the code used. Returns where the folders must hang from:
// that HOME for an ordinary user; for root, root's own home (so that sudo keeps root's folders
// apart from the caller's).
std::string useOwnHome(ScopedEnv& env, const TempDir& dir) {
    std::string home = dir.str() + "/home";
    env.set("HOME", home);
    return ::getuid() == 0 ? passwdHome() : home;
}

TEST(OsPaths, TheFoldersHangFromHomeOrThePasswordDatabase) {
    TempDir dir;
    ScopedEnv env;
    std::string own = dir.str() + "/home";
    ASSERT_NE(own, passwdHome());
    struct Case {
        std::optional<std::string> home;
        std::string forAUser;
        std::string forRoot;
    } cases[] = {
        {own, own, passwdHome()},
        {"", passwdHome(), passwdHome()},
        {std::nullopt, passwdHome(), passwdHome()},
    };
    env.set("XDG_CACHE_HOME", std::nullopt);
    for (const auto& c : cases) {
        env.set("HOME", c.home);
        std::string expected = ::getuid() == 0 ? c.forRoot : c.forAUser;
        EXPECT_EQ(os::getPath("cache"), expected + "/.cache") << c.home.value_or("(unset)");
        // "home" is the password database's, whatever HOME says.
        EXPECT_EQ(os::getPath("home"), passwdHome()) << c.home.value_or("(unset)");
    }
}

TEST(OsPaths, BaseDirectoriesFollowTheEnvironment) {
    TempDir dir;
    ScopedEnv env;
    std::string home = useOwnHome(env, dir);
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
    EXPECT_EQ(os::getPath("cache"), home + "/.cache");
    EXPECT_EQ(os::getPath("temp"), dir.str() + "/tmp");
    EXPECT_EQ(os::getPath("home"), passwdHome());

    env.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(os::getPath("data"), home + "/.local/share");
}

TEST(OsPaths, UserDirectoriesComeFromUserDirsOrDefaults) {
    TempDir dir;
    ScopedEnv env;
    std::string home = useOwnHome(env, dir);
    env.set("XDG_CONFIG_HOME", dir.str());
    EXPECT_EQ(os::getPath("documents"), home + "/Documents");
    EXPECT_EQ(os::getPath("video"), home + "/Videos");

    dir.write("user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                "XDG_DOCUMENTS_DIR=\"$HOME/Docs/\"\n"
                                "XDG_MUSIC_DIR=\"/srv/music\"\n"
                                "XDG_PICTURES_DIR=\"relative\"\n"
                                "XDG_DOWNLOAD_DIR=\n");
    EXPECT_EQ(os::getPath("documents"), home + "/Docs");
    EXPECT_EQ(os::getPath("music"), "/srv/music");
    EXPECT_EQ(os::getPath("pictures"), home + "/Pictures");
    EXPECT_EQ(os::getPath("downloads"), home + "/Downloads");
    EXPECT_EQ(os::getPath("desktop"), home + "/Desktop");
}

TEST(OsPaths, UnknownNamesAreEmpty) {
    for (const char* name : {"Documents", "TEMP", "", "documents ", "saveGames3", "downloads/"}) {
        EXPECT_EQ(os::getPath(name), "") << name;
    }
}

} // namespace
