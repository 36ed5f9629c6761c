// The session's services through the router: environment, locale, folders, opening, trash.
#include "api/os/shell.h"
#include "support/fakes_os_shell.h"
#include "support/native.h"
#include "support/recording_program.h"
#include "support/scoped_env.h"

#include <filesystem>
#include <gtest/gtest.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::FakeTrash;
using testing_support::ScopedEnv;
using testing_support::Use;

namespace {

using testing_support::kOpenApi;

// One fixture object is built per test, so no two tests share this environment holder. As a member
// it outlives TearDown() and is destroyed only with the fixture.
class OsShell : public testing_support::RuntimeTest {
protected:
    ScopedEnv env;
};

// The rows share one process environment and depend on their order: the accepted os.setEnv feeds
// the os.getEnv after it, and the refused ones that follow must leave the value alone.
TEST_F(OsShell, EnvironmentVariables) {
    start(kOpenApi);
    // Starts from an unset variable whatever the caller exported, so the first row shows that a
    // missing variable reads as an empty string with success, not as an error.
    env.set("CORVANE_SHELL_TEST", std::nullopt);
    // A key that is empty or holds '=' or NUL is refused. The explicit length 3 keeps "A\0B"
    // whole; built from a plain C string it would end at "A" and be a valid key.
    struct Case {
        const char* method;
        json request;
        json expected;
    } cases[] = {
        {"os.getEnv", {{"key", "CORVANE_SHELL_TEST"}}, {{"returnValue", ""}, {"success", true}}},
        {"os.setEnv", {{"key", "CORVANE_SHELL_TEST"}, {"value", "a=b c"}}, {{"success", true}}},
        {"os.getEnv",
         {{"key", "CORVANE_SHELL_TEST"}},
         {{"returnValue", "a=b c"}, {"success", true}}},
        {"os.setEnv", {{"key", ""}, {"value", "x"}}, errorReply(errors::CE_OS_UNLTOUV)},
        {"os.setEnv", {{"key", "A=B"}, {"value", "x"}}, errorReply(errors::CE_OS_UNLTOUV)},
        {"os.setEnv",
         {{"key", std::string("A\0B", 3)}, {"value", "x"}},
         errorReply(errors::CE_OS_UNLTOUV)},
        {"os.setEnv", {{"value", "x"}}, errorReply(errors::CE_RT_NATRTER, "key")},
        {"os.setEnv", {{"key", "K"}}, errorReply(errors::CE_RT_NATRTER, "value")},
        {"os.getEnv", json::object(), errorReply(errors::CE_RT_NATRTER, "key")},
        {"os.getEnv", {{"key", 1}}, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callNative(c.method, c.request), c.expected) << c.method << " " << c.request;
    }
    // Still "a=b c" after the refused calls, and the value's own '=' survives: an entry has to be
    // split at its first '=' only.
    json all = callNative("os.getEnvs")["returnValue"];
    EXPECT_EQ(all["CORVANE_SHELL_TEST"], "a=b c");
    EXPECT_EQ(all["PATH"], std::getenv("PATH"));
    // A child started afterwards sees the change.
    EXPECT_EQ(
        callNative("os.execCommand",
                   {{"command", "printf %s \"$CORVANE_SHELL_TEST\""}})["returnValue"]["stdOut"],
        "a=b c");
}

TEST_F(OsShell, LocaleFromTheCLibraryVariables) {
    start(kOpenApi);
    // Encoding and modifier are dropped and '_' becomes '-': "de_AT.UTF-8@euro" gives de, AT and
    // "de-AT". An empty LC_ALL counts as unset, so LANG decides in the other rows.
    struct Case {
        const char* lcAll;
        const char* lang;
        json expected;
    } cases[] = {
        {"de_AT.UTF-8@euro",
         "en_US.UTF-8",
         {{"language", "de"}, {"locale", "de-AT"}, {"region", "AT"}}},
        {"", "de", {{"language", "de"}, {"locale", "de"}, {"region", ""}}},
        {"", "C", {{"language", "C"}, {"locale", "C"}, {"region", ""}}},
    };
    for (const auto& c : cases) {
        env.set("LC_ALL", c.lcAll);
        // Unset so that a value from the caller's environment cannot decide the result in place of
        // LANG.
        env.set("LC_MESSAGES", std::nullopt);
        env.set("LANG", c.lang);
        EXPECT_EQ(callNative("os.getLocaleInfo"),
                  json({{"returnValue", c.expected}, {"success", true}}));
    }
}

TEST_F(OsShell, StandardFolders) {
    start(kOpenApi);
    testing_support::TempDir dir;
    // The folder that receives user-dirs.dirs below, so the music entry is read from the test's
    // file and not from the user's own.
    env.set("XDG_CONFIG_HOME", dir.str());
    env.set("XDG_DATA_HOME", dir.str() + "/data/");
    dir.write("user-dirs.dirs", "XDG_MUSIC_DIR=\"/srv/music\"\n");
    EXPECT_EQ(callNative("os.getPath", {{"name", "music"}}),
              json({{"returnValue", "/srv/music"}, {"success", true}}));
    // The trailing slash of XDG_DATA_HOME is removed from the answer.
    EXPECT_EQ(callNative("os.getPath", {{"name", "data"}})["returnValue"], dir.str() + "/data");
    // Names are case-sensitive, and the error repeats the name as it was given.
    EXPECT_EQ(callNative("os.getPath", {{"name", "Documents"}}),
              errorReply(errors::CE_OS_INVKNPT, "Documents"));
    EXPECT_EQ(callNative("os.getPath", json::object()), errorReply(errors::CE_RT_NATRTER, "name"));
}

TEST_F(OsShell, TrashThroughTheBackEnd) {
    start(kOpenApi);
    Use<FakeTrash> trash;
    EXPECT_EQ(callNative("os.trashItem", {{"path", "/tmp/a b"}}),
              json({{"message", "/tmp/a b was moved to trash"}, {"success", true}}));
    // From here the back end reports failure, which must come back as an error naming the path.
    trash->moves = false;
    EXPECT_EQ(callNative("os.trashItem", {{"path", "/tmp/missing"}}),
              errorReply(errors::CE_OS_UNLTRAS, "/tmp/missing"));
    // A NUL byte would name another file: refused before the back end.
    EXPECT_EQ(callNative("os.trashItem", {{"path", std::string("/tmp/x\0y", 8)}})["error"]["code"],
              "CE_OS_UNLTRAS");
    EXPECT_EQ(callNative("os.trashItem", json::object()),
              errorReply(errors::CE_RT_NATRTER, "path"));
    // One successful and one failed move; the request with the NUL byte and the one without a path
    // never got this far.
    EXPECT_EQ(trash->calls().size(), 2u);
    EXPECT_EQ(trash->calls()[0].args, "/tmp/a b");
}

TEST_F(OsShell, OpenHandsTheTargetOverAsOneArgument) {
    start(kOpenApi);
    testing_support::TempDir dir;
    std::string marker = dir.str() + "/ran";
    // Quotes, a semicolon, $( ) and backquotes each give a shell a chance to run touch. If any
    // step evaluated the text, the marker file would appear.
    std::string url = "http://127.0.0.1/a b?q=\"x\"&r='y';touch " + marker + ";$(touch " + marker +
                      ")`touch " + marker + "`";
    testing_support::RecordingProgram browser("browser");
    // xdg-open without a desktop hands URLs to $BROWSER.
    env.set("BROWSER", browser.path());
    // With a desktop or display set, xdg-open could pick another opener and the recording program
    // would never be called.
    env.set("XDG_CURRENT_DESKTOP", std::nullopt);
    env.set("DISPLAY", std::nullopt);
    env.set("HOME", dir.str());
    EXPECT_EQ(callNative("os.open", {{"url", url}}), json({{"success", true}}));
    // Waiting comes first: the marker's absence means something only once the browser has been
    // started. A single element equal to the URL shows that its spaces and quotes split nothing.
    EXPECT_EQ(browser.waitForArgs(), std::vector<std::string>{url});
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(callNative("os.open", json::object()), errorReply(errors::CE_RT_NATRTER, "url"));
}

} // namespace
