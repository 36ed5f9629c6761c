// The theme from a real settings portal: xdg-desktop-portal with its GTK back end reading what
// gsettings writes, on a session bus of the test's own. The window's page sees the same scheme
// through prefers-color-scheme as os.getTheme and themeChange tell.
#include "desktop_app.h"
#include "kit/kit.h"
#include "support/desktop_session.h"
#include "support/runtime_page.h"

#include <gtest/gtest.h>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::DesktopApp;
using testing_support::DesktopSession;
using testing_support::runProgram;

namespace {

void setScheme(const DesktopSession& desktop, const char* scheme) {
    auto set = runProgram(
        {"gsettings", "set", "org.gnome.desktop.interface", "color-scheme", scheme}, desktop.env());
    ASSERT_EQ(set.status, 0) << "gsettings set color-scheme " << scheme;
}

// What the page said last of its prefers-color-scheme.
std::string pageScheme(const testing_support::RuntimeProcess& runtime) {
    std::string out = runtime.out();
    size_t at = out.rfind("page scheme ");
    return at == std::string::npos ? "" : out.substr(at + 12, out.find('\n', at) - at - 12);
}

json theme(const char* scheme, bool highContrast = false) {
    return {{"colorScheme", scheme}, {"highContrast", highContrast}};
}

TEST(Theme, TheWindowAndItsPageFollowTheSettingsPortal) {
    DesktopSession desktop;
    desktop.startSessionBus();
    desktop.startSettingsPortal();
    setScheme(desktop, "prefer-dark");

    testing_support::TempDir app;
    app.write("corvane.config.json",
              R"({"applicationId": "js.corvane.theme", "enableServer": true,
                  "enableNativeAPI": true, "exportAuthInfo": true, "url": "/",
                  "modes": {"window": {"title": "Theme"}}})");
    app.write("js/corvane.js", testing_support::readAll(std::string(CORVANE_SOURCE_DIR) +
                                                        "/examples/hello/resources/js/corvane.js"));
    app.write("index.html", R"(<!DOCTYPE html><script src="/js/corvane.js"></script><script>
        const dark = matchMedia('(prefers-color-scheme: dark)');
        const tell = () => Corvane.call('debug.log',
            {message: 'page scheme ' + (dark.matches ? 'dark' : 'light')});
        Corvane.ready.then(() => { tell(); dark.addEventListener('change', tell); });
        </script>)");
    testing_support::RuntimeProcess runtime(app.str(), {"--path=" + app.str()}, desktop.env());
    testing_support::RuntimePage page(runtime, app);
    ASSERT_TRUE(page.connected()) << runtime.out() << runtime.err();

    // Dark from the start: the page was never shown light.
    ASSERT_TRUE(runtime.waitForOutput("page scheme dark", 60s)) << runtime.out();
    EXPECT_EQ(runtime.out().find("page scheme light"), std::string::npos) << runtime.out();
    EXPECT_EQ(page.call("os.getTheme"), kit::success(theme("dark")));

    setScheme(desktop, "prefer-light");
    auto changed = page.client().nextEvent("themeChange", 20s);
    ASSERT_TRUE(changed) << "no themeChange after gsettings set";
    EXPECT_EQ(*changed, theme("light"));
    EXPECT_TRUE(testing_support::waitUntil([&] { return pageScheme(runtime) == "light"; }, 20s))
        << runtime.out();
    EXPECT_EQ(page.call("os.getTheme"), kit::success(theme("light")));

    setScheme(desktop, "prefer-dark");
    changed = page.client().nextEvent("themeChange", 20s);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, theme("dark"));
    EXPECT_TRUE(testing_support::waitUntil([&] { return pageScheme(runtime) == "dark"; }, 20s))
        << runtime.out();

    // No preference: the toolkit's own theme (light here) decides.
    setScheme(desktop, "default");
    changed = page.client().nextEvent("themeChange", 20s);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, theme("default"));
    EXPECT_EQ(page.call("os.getTheme"), kit::success(theme("default")));
    EXPECT_TRUE(testing_support::waitUntil([&] { return pageScheme(runtime) == "light"; }, 20s))
        << runtime.out();
}

TEST(Theme, WithoutAPortalTheToolkitTellsAndWithoutEitherTheCallSaysSo) {
    DesktopSession desktop;
    desktop.startSessionBus();
    {
        DesktopApp plain(desktop.env());
        EXPECT_EQ(plain.call("os.getTheme"), kit::success(theme("default")));
    }
    {
        auto env = desktop.env();
        env.push_back("GTK_THEME=Adwaita:dark");
        DesktopApp dark(env);
        EXPECT_EQ(dark.call("os.getTheme"), kit::success(theme("dark")));
    }
    DesktopApp nothing({"-DISPLAY", "-WAYLAND_DISPLAY",
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + desktop.dir().str() + "/no-bus"});
    json answer = nothing.call("os.getTheme");
    EXPECT_EQ(answer["error"]["code"], "CE_OS_UNLTRTH") << answer;
}

} // namespace
