// Dialogs and message boxes on a real display with a window manager, answered from the keyboard
// with xdotool as a user would; the runtime keeps serving while one is open.
#include "desktop_app.h"
#include "kit/kit.h"
#include "support/desktop_session.h"

#include <gtest/gtest.h>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::DesktopApp;
using testing_support::DesktopSession;
using testing_support::runProgram;
using testing_support::waitUntil;

namespace {

class DesktopDialogs : public ::testing::Test {
protected:
    DesktopSession desktop;

    void SetUp() override { desktop.startWindowManager(); }

    // Waits for the window titled `title`, makes it the active one and presses `keys` (xdotool's
    // key names, such as "Return" or "alt+n"), or types `text` first.
    void answer(const std::string& title, const std::vector<std::string>& keys,
                const std::string& text = "") {
        std::string window;
        ASSERT_TRUE(waitUntil([&] {
            auto found = runProgram(
                {"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, desktop.env());
            window = found.out.substr(0, found.out.find('\n'));
            return found.status == 0 && !window.empty();
        })) << "no window "
            << title;
        EXPECT_EQ(runProgram({"xdotool", "windowactivate", "--sync", window}, desktop.env()).status,
                  0);
        if (!text.empty()) {
            EXPECT_EQ(runProgram({"xdotool", "type", "--delay", "10", text}, desktop.env()).status,
                      0);
        }
        for (const auto& key : keys) {
            EXPECT_EQ(runProgram({"xdotool", "key", "--clearmodifiers", key}, desktop.env()).status,
                      0);
        }
    }
};

TEST_F(DesktopDialogs, MessageBoxesAnswerWithTheButtonTheUserChose) {
    DesktopApp app(desktop.env());
    struct Case {
        const char* choice;
        const char* icon;
        const char* key;
        const char* answer;
    } cases[] = {
        {"OK", "INFO", "Return", "OK"},
        {"OK_CANCEL", "WARNING", "Escape", "CANCEL"},
        {"OK_CANCEL", "WARNING", "alt+o", "OK"},
        {"YES_NO", "QUESTION", "alt+n", "NO"},
        {"YES_NO_CANCEL", "QUESTION", "Return", "YES"},
        {"YES_NO_CANCEL", "ERROR", "alt+c", "CANCEL"},
        {"RETRY_CANCEL", "ERROR", "alt+r", "RETRY"},
        {"ABORT_RETRY_IGNORE", "ERROR", "alt+a", "ABORT"},
        {"ABORT_RETRY_IGNORE", "INFO", "alt+i", "IGNORE"},
    };
    int number = 0;
    for (const auto& c : cases) {
        std::string title = "Message " + std::to_string(++number);
        std::string id = app.send("os.showMessageBox", {{"title", title},
                                                        {"content", "Ünïcode content"},
                                                        {"choice", c.choice},
                                                        {"icon", c.icon}});
        if (number == 1) {
            // While the box waits for its user, other calls are answered.
            EXPECT_EQ(app.call("debug.log", {{"message", "served while a box is open"}}),
                      kit::successMessage("Wrote to the log file: corvane.log"));
            EXPECT_EQ(app.call("clipboard.writeText", {{"data", "meanwhile"}}), kit::success());
        }
        answer(title, {c.key});
        EXPECT_EQ(app.reply(id), kit::success(c.answer)) << c.choice << " " << c.key;
    }
}

TEST_F(DesktopDialogs, FileDialogsAnswerWithWhatTheUserChose) {
    testing_support::TempDir files;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.png"}) {
        files.write(name, name);
    }
    std::string dir = files.str();
    testing_support::TempDir folders;
    std::filesystem::create_directory(folders.path() / "docs");
    DesktopApp app(desktop.env());

    // A typed path.
    std::string id = app.send("os.showOpenDialog", {{"title", "Open one"}, {"defaultPath", dir}});
    answer("Open one", {"Return"}, dir + "/b.txt");
    EXPECT_EQ(app.reply(id), kit::success(json::array({dir + "/b.txt"})));

    // Every file the filter lets through, chosen at once.
    id =
        app.send("os.showOpenDialog", {{"title", "Open many"},
                                       {"defaultPath", dir + "/a.txt"},
                                       {"multiSelections", true},
                                       {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}});
    answer("Open many", {"ctrl+a", "Return"});
    json chosen = app.reply(id).value_or(json());
    ASSERT_EQ(chosen["success"], true) << chosen;
    std::vector<std::string> paths = chosen["returnValue"];
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, std::vector<std::string>({dir + "/a.txt", dir + "/b.txt", dir + "/c.txt"}));

    id = app.send("os.showOpenDialog", {{"title", "Open none"}});
    answer("Open none", {"Escape"});
    EXPECT_EQ(app.reply(id), kit::success(json::array()));

    // A default path whose folders do not exist: the dialog opens in the nearest folder that
    // does, with the name filled in.
    id = app.send("os.showSaveDialog",
                  {{"title", "Save it"}, {"defaultPath", dir + "/new/sub/report.txt"}});
    answer("Save it", {"Return"});
    EXPECT_EQ(app.reply(id), kit::success(dir + "/report.txt"));

    id = app.send("os.showFolderDialog",
                  {{"title", "Pick a folder"}, {"defaultPath", folders.str() + "/docs/"}});
    answer("Pick a folder", {"Return"});
    EXPECT_EQ(app.reply(id), kit::success(folders.str() + "/docs"));

    id = app.send("os.showFolderDialog", {{"title", "Pick nothing"}});
    answer("Pick nothing", {"Escape"});
    EXPECT_EQ(app.reply(id), kit::success(""));
}

} // namespace
