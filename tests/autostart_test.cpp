// Start at login: the entry app.setAutostart writes, read back as the desktop reads it, checked
// by desktop-file-validate, and removed again.
#include "api/app/autostart.h"
#include "kit/kit.h"
#include "support/native.h"
#include "support/recording_program.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::readAll;

namespace {

TEST(DesktopExec, EveryArgumentComesBackAsItWas) {
    const std::vector<std::vector<std::string>> commands{
        {"/usr/bin/notes"},
        {"/opt/My Apps/notes", "--path=/home/a b/it's \"here\""},
        {"/x", "$HOME", "`id`", "back\\slash", "100%", "%U", "tab\there", "line\nbreak", ""},
        {"/x", "~user", "a;b|c&d", "(x)", "*?#", "<in>", "é ü"},
    };
    for (const auto& command : commands) {
        std::string exec = app::__desktopExec(command);
        EXPECT_EQ(exec.find('\n'), std::string::npos) << exec;
        EXPECT_EQ(app::__desktopExecArgs(exec), command) << exec;
    }
    // As the rules write them: quotes only where needed, "%" doubled, then every backslash of
    // the quoting doubled once more by the string's own escapes.
    EXPECT_EQ(app::__desktopExec({"/usr/bin/notes", "--x=1"}), "/usr/bin/notes --x=1");
    EXPECT_EQ(app::__desktopExec({"/a b/c", "50%"}), "\"/a b/c\" 50%%");
    EXPECT_EQ(app::__desktopExec({"/c", "say \"$x\""}), "/c \"say \\\\\"\\\\$x\\\\\"\"");
    EXPECT_EQ(app::__desktopExec({"/c", "a\\b"}), "/c \"a\\\\\\\\b\"");
}

TEST(DesktopExec, InstalledEntriesLoseTheirFieldCodes) {
    const std::pair<std::string, std::optional<std::vector<std::string>>> cases[] = {
        {"/usr/bin/notes %U", std::vector<std::string>{"/usr/bin/notes"}},
        {"env A=1 \"/opt/my app/run\" --file %f --n=%%",
         {{"env", "A=1", "/opt/my app/run", "--file", "--n=%"}}},
        {"/x \"%U\" \"a\\\\\\\\b\"", std::vector<std::string>{"/x", "%U", "a\\b"}},
        {"/x \\s%i %c %k", std::vector<std::string>{"/x"}},
        {"/x \"unclosed", std::nullopt},
        {"/x a\\\\b", std::nullopt},
        {"/x %", std::nullopt},
    };
    for (const auto& [exec, args] : cases) {
        EXPECT_EQ(app::__desktopExecArgs(exec), args) << exec;
    }
}

class Autostart : public testing_support::RuntimeTest {
protected:
    testing_support::TempDir home;
    testing_support::ScopedEnv env;

    void SetUp() override {
        RuntimeTest::SetUp();
        env.set("XDG_CONFIG_HOME", home.str() + "/config");
        env.set("XDG_DATA_HOME", home.str() + "/data");
        env.set("XDG_CONFIG_DIRS", home.str() + "/etc-xdg");
        env.set("XDG_DATA_DIRS", home.str() + "/usr-share");
    }

    std::string entry() const { return home.str() + "/config/autostart/js.corvane.notes.desktop"; }

    // desktop-file-validate's verdict: empty when the file passes without a word.
    static std::string validate(const std::string& path) {
        auto checked = testing_support::runProgram({"desktop-file-validate", path});
        return checked.status == 0 && checked.out.empty()
                   ? ""
                   : checked.out + " (status " + std::to_string(checked.status) + ")";
    }

    // The Exec line of the entry as the desktop reads it.
    std::vector<std::string> execOf(const std::string& path) const {
        std::string text = readAll(path);
        size_t at = text.find("\nExec=");
        EXPECT_NE(at, std::string::npos) << text;
        std::string line = text.substr(at + 6, text.find('\n', at + 6) - at - 6);
        return app::__desktopExecArgs(line).value_or(std::vector<std::string>{"unreadable"});
    }
};

TEST_F(Autostart, TheEntryStartsThisExecutableWithTheApplicationAndItsData) {
    // A folder name with every character the rules quote or escape.
    std::string odd = app.str() + "/my app's \"$HOME\" `x` 100% \\";
    std::filesystem::create_directories(odd);
    startIn(odd, R"({"applicationId": "js.corvane.notes", "enableNativeAPI": true,
                     "package": {"displayName": "Notes\\Pro"}})",
            {"--data-location=system", "--window-width=300", "--mode=cloud"});

    EXPECT_EQ(callNative("app.getAutostart"), kit::success(false));
    EXPECT_EQ(callNative("app.setAutostart", {{"enabled", true}}), kit::success());
    ASSERT_TRUE(std::filesystem::exists(entry()));
    EXPECT_EQ(validate(entry()), "");
    // The running executable (here the tests'), the application's folder and where its data go;
    // not the window's size or the mode of this launch.
    std::vector<std::string> expected{std::filesystem::read_symlink("/proc/self/exe").string(),
                                      "--path=" + odd, "--res-mode=directory",
                                      "--data-location=system"};
    EXPECT_EQ(execOf(entry()), expected) << readAll(entry());
    EXPECT_NE(readAll(entry()).find("\nName=Notes\\\\Pro\n"), std::string::npos)
        << readAll(entry());
    EXPECT_EQ(callNative("app.getAutostart"), kit::success(true));
    // Enabling twice keeps one entry.
    EXPECT_EQ(callNative("app.setAutostart", {{"enabled", true}}), kit::success());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() / "config/autostart"),
                            std::filesystem::directory_iterator()),
              1);

    EXPECT_EQ(callNative("app.setAutostart", {{"enabled", false}}), kit::success());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(callNative("app.getAutostart"), kit::success(false));
    EXPECT_EQ(callNative("app.setAutostart", {{"enabled", false}}), kit::success());

    EXPECT_EQ(callNative("app.setAutostart", json::object()),
              testing_support::errorReply(errors::CE_RT_NATRTER, "enabled"));
    EXPECT_EQ(callNative("app.setAutostart", {{"enabled", "yes"}})["error"]["code"],
              "CE_RT_NATRTER");
}

TEST_F(Autostart, AnInstalledApplicationStartsFromItsLauncher) {
    // The launcher's path and arguments need the quoting rules; GLib's own reading of the entry
    // (gio launch, as a desktop starts it) must hand them over as they were. (GLib looks for
    // the program before it reads "%%" in it, so the path has no per cent sign.)
    testing_support::RecordingProgram launcher("my launcher $dir \\ (1)");
    std::vector<std::string> command{launcher.path(), "--flag=a \"b\" `c`", "50%"};
    home.write("usr-share/applications/js.corvane.notes.desktop",
               "[Desktop Entry]\nType=Application\nName=Notes\nExec=" +
                   app::__desktopExec(command) + " %U\n");
    start(R"({"applicationId": "js.corvane.notes", "enableNativeAPI": true})");
    EXPECT_EQ(callNative("app.setAutostart", {{"enabled", true}}), kit::success());
    EXPECT_EQ(execOf(entry()), command);
    EXPECT_EQ(validate(entry()), "");
    auto launched = testing_support::runProgram({"gio", "launch", entry()});
    EXPECT_EQ(launched.status, 0);
    auto args = launcher.waitForArgs();
    ASSERT_TRUE(args) << "gio launch did not start the launcher";
    EXPECT_EQ(*args, std::vector<std::string>(command.begin() + 1, command.end()));
}

TEST_F(Autostart, TheSystemsEntryIsSwitchedOffByTheUsersOwn) {
    std::string system = home.write("etc-xdg/autostart/js.corvane.notes.desktop",
                                    "[Desktop Entry]\nType=Application\nName=Notes\n"
                                    "Exec=/usr/bin/notes\n");
    start(R"({"applicationId": "js.corvane.notes", "enableNativeAPI": true})");
    EXPECT_EQ(callNative("app.getAutostart"), kit::success(true));
    EXPECT_EQ(callNative("app.setAutostart", {{"enabled", false}}), kit::success());
    EXPECT_EQ(callNative("app.getAutostart"), kit::success(false));
    EXPECT_NE(readAll(entry()).find("\nHidden=true\n"), std::string::npos);
    EXPECT_EQ(validate(entry()), "");
    EXPECT_TRUE(std::filesystem::exists(system)) << "the system's entry is left as it is";
    EXPECT_EQ(callNative("app.setAutostart", {{"enabled", true}}), kit::success());
    EXPECT_EQ(callNative("app.getAutostart"), kit::success(true));
    EXPECT_EQ(readAll(entry()).find("Hidden"), std::string::npos);
}

TEST_F(Autostart, AnEntryThatCannotBeWrittenIsAnError) {
    home.write("config/autostart", "a file where the folder would be");
    start(R"({"applicationId": "js.corvane.notes", "enableNativeAPI": true})");
    json answer = callNative("app.setAutostart", {{"enabled", true}});
    EXPECT_EQ(answer["error"]["code"], "CE_AP_UNLTOAS") << answer;
    EXPECT_EQ(callNative("app.getAutostart"), kit::success(false));
}

} // namespace
