// Global shortcuts and the theme, called as a client calls them with the desktop replaced by
// recording fakes: how accelerators are read, what the desktop is asked, and the events.
#include "api/os/shortcuts.h"
#include "kit/kit.h"
#include "support/fakes_desktop.h"
#include "support/native.h"

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::RecordingSink;
using testing_support::Use;

namespace {

TEST(Accelerators, EveryFormReadsAsTheSameCombination) {
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+Alt+K", "<Control><Alt>k"},
        {"CommandOrControl+Shift+k", "<Control><Shift>k"},
        {"CmdOrCtrl+F12", "<Control>F12"},
        {"<Control><Alt>Delete", "<Control><Alt>Delete"},
        {"<Primary>space", "<Control>space"},
        {"Super+Space", "<Super>space"},
        {"Meta+PageUp", "<Super>Page_Up"},
        {"Alt+Enter", "<Alt>Return"},
        {"Option+Esc", "<Alt>Escape"},
        {"Ctrl++", "<Control>plus"},
        {"Ctrl+Plus", "<Control>plus"},
        {"Ctrl+,", "<Control>comma"},
        {"Ctrl+1", "<Control>1"},
        {"F1", "F1"},
        {"Shift+F35", "<Shift>F35"},
        {"Ctrl+Alt+XF86AudioPlay", "<Control><Alt>XF86AudioPlay"},
    };
    for (const auto& [text, expected] : cases) {
        auto accelerator = os::__parseAccelerator(text);
        ASSERT_TRUE(accelerator) << text;
        EXPECT_EQ(os::__acceleratorText(*accelerator), expected) << text;
    }
    for (const char* bad : {"", "Ctrl+", "Ctrl+Nope+K", "<Control", "<Hyper>k", "Ctrl+F36",
                            "Ctrl+F0", "Ctrl+é", "Ctrl+a b"}) {
        EXPECT_FALSE(os::__parseAccelerator(bad)) << bad;
    }
}

class Shortcuts : public testing_support::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        start(R"({"defaultMode": "cloud", "enableNativeAPI": true})");
    }
};

TEST_F(Shortcuts, TheDesktopBindsThemAndTheirPressesAreEvents) {
    Use<testing_support::FakeShortcuts> shortcuts;
    RecordingSink sink;
    shortcuts->taken = "<Control><Alt>t";
    EXPECT_EQ(
        callNative("os.registerShortcut",
                   {{"id", "show"}, {"accelerator", "Ctrl+Shift+S"}, {"description", "Show"}}),
        kit::success(json{{"id", "show"}, {"accelerator", "<Control><Shift>s"}}));
    EXPECT_EQ(callNative("os.registerShortcut", {{"id", "term"}, {"accelerator", "Alt+Ctrl+T"}}),
              errorReply(errors::CE_OS_UNLTORS, "Alt+Ctrl+T is taken by another program"));
    EXPECT_EQ(callNative("os.unregisterShortcut", {{"id", "term"}}),
              errorReply(errors::CE_OS_NOSHRID, "term"))
        << "a refused shortcut is not registered";
    shortcuts->press("show");
    shortcuts->release("show");
    EXPECT_EQ(sink.toAppsNamed("globalShortcut"),
              std::vector<json>({{{"id", "show"}, {"state", "pressed"}},
                                 {{"id", "show"}, {"state", "released"}}}));

    // The same id again moves it; the description defaults to the id.
    EXPECT_EQ(callNative("os.registerShortcut", {{"id", "show"}, {"accelerator", "F9"}})["success"],
              true);
    auto calls = shortcuts->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(
        calls[0].args,
        json({{"id", "show"}, {"description", "Show"}, {"accelerator", "<Control><Shift>s"}}));
    EXPECT_TRUE(calls[0].onMainThread);
    EXPECT_EQ(calls[2].call, "remove");
    EXPECT_EQ(calls[3].args["description"], "show");

    struct Case {
        json data;
        json expected;
    } refused[] = {
        {{{"id", "x"}}, errorReply(errors::CE_RT_NATRTER, "accelerator")},
        {{{"accelerator", "F1"}}, errorReply(errors::CE_RT_NATRTER, "id")},
        {{{"id", "x"}, {"accelerator", "Ctrl+Nope+K"}},
         errorReply(errors::CE_OS_INVACCL, "Ctrl+Nope+K")},
        {{{"id", "x"}, {"accelerator", "f9"}},
         errorReply(errors::CE_OS_UNLTORS, "f9 is registered already as show")},
        {{{"id", 1}, {"accelerator", "F1"}}, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(callNative("os.registerShortcut", c.data), c.expected) << c.data;
    }
    EXPECT_EQ(callNative("os.unregisterShortcut", {{"id", "show"}}), kit::success());
    EXPECT_EQ(shortcuts->calls().back().call, "remove");
}

TEST_F(Shortcuts, TheThemeIsReadAndFollowedOnce) {
    Use<testing_support::FakeThemeSource> theme;
    RecordingSink sink;
    theme->theme = os::Theme{os::Theme::dark, true};
    EXPECT_EQ(callNative("os.getTheme"),
              kit::success(json{{"colorScheme", "dark"}, {"highContrast", true}}));
    EXPECT_EQ(callNative("os.getTheme")["success"], true);
    EXPECT_EQ(theme->names(), std::vector<std::string>({"current", "follow", "current"}));
    theme->change({os::Theme::light, false});
    theme->change({os::Theme::noPreference, false});
    EXPECT_EQ(sink.toAppsNamed("themeChange"),
              std::vector<json>({{{"colorScheme", "light"}, {"highContrast", false}},
                                 {{"colorScheme", "default"}, {"highContrast", false}}}));
    theme->theme.reset();
    EXPECT_EQ(callNative("os.getTheme"), errorReply(errors::CE_OS_UNLTRTH, "no desktop"));
}

} // namespace
