// Global shortcuts on a real X server: the runtime grabs its keys on the root window, xdotool
// presses them as a keyboard would, and the page hears them; a combination another client holds
// is refused.
#include "desktop_app.h"
#include "kit/kit.h"
#include "portal_backend.h"
#include "support/desktop_session.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::DesktopApp;
using testing_support::DesktopSession;
using testing_support::runProgram;

namespace {

// Another client of the same X server, holding a key combination as a desktop's own shortcut
// would.
class OtherClient {
public:
    explicit OtherClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~OtherClient() {
        if (display_) {
            XCloseDisplay(display_);
        }
    }
    // Grabs keysym with modifiers; false when another client holds it.
    bool grab(KeySym key, unsigned modifiers) {
        failed_ = false;
        XErrorHandler previous = XSetErrorHandler(onError);
        XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_),
                 False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(previous);
        return !failed_;
    }
    bool open() const { return display_ != nullptr; }

private:
    static int onError(Display*, XErrorEvent*) {
        failed_ = true;
        return 0;
    }
    static inline bool failed_ = false;
    Display* display_;
};

void press(const DesktopSession& desktop, const std::string& keys) {
    ASSERT_EQ(runProgram({"xdotool", "key", keys}, desktop.env()).status, 0) << keys;
}

json shortcutEvent(const char* id, const char* state) {
    return {{"id", id}, {"state", state}};
}

TEST(GlobalShortcuts, KeysPressedAnywhereReachThePageAndTakenOnesAreRefused) {
    DesktopSession desktop;
    desktop.startSessionBus();
    OtherClient other(desktop.display());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.grab(XK_t, ControlMask | Mod1Mask));
    DesktopApp app(desktop.env());

    EXPECT_EQ(app.call("os.registerShortcut", {{"id", "show"}, {"accelerator", "Ctrl+Alt+K"}}),
              kit::success(json{{"id", "show"}, {"accelerator", "<Control><Alt>k"}}));
    press(desktop, "ctrl+alt+k");
    EXPECT_EQ(app.client().nextEvent("globalShortcut"), shortcutEvent("show", "pressed"));
    EXPECT_EQ(app.client().nextEvent("globalShortcut"), shortcutEvent("show", "released"));
    // A key that needs Shift for its character, and the GTK form of a combination.
    EXPECT_EQ(app.call("os.registerShortcut", {{"id", "zoom"}, {"accelerator", "Ctrl+Plus"}}),
              kit::success(json{{"id", "zoom"}, {"accelerator", "<Control>plus"}}));
    EXPECT_EQ(app.call("os.registerShortcut", {{"id", "find"}, {"accelerator", "<Super>F5"}}),
              kit::success(json{{"id", "find"}, {"accelerator", "<Super>F5"}}));
    press(desktop, "ctrl+plus");
    EXPECT_EQ(app.client().nextEvent("globalShortcut"), shortcutEvent("zoom", "pressed"));
    EXPECT_EQ(app.client().nextEvent("globalShortcut"), shortcutEvent("zoom", "released"));

    // Held by the other client, by the application itself, or no key at all.
    EXPECT_EQ(app.call("os.registerShortcut", {{"id", "term"}, {"accelerator", "Ctrl+Alt+T"}}),
              kit::failure(errors::CE_OS_UNLTORS, "Ctrl+Alt+T is taken by another program"));
    EXPECT_EQ(app.call("os.registerShortcut", {{"id", "again"}, {"accelerator", "Control+Alt+k"}}),
              kit::failure(errors::CE_OS_UNLTORS, "Control+Alt+k is registered already as show"));
    for (const char* bad : {"Ctrl+Nope+K", "Ctrl+", "", "Ctrl+NoSuchKey"}) {
        EXPECT_EQ(app.call("os.registerShortcut", {{"id", "bad"}, {"accelerator", bad}}),
                  kit::failure(errors::CE_OS_INVACCL, bad))
            << bad;
    }

    // Moved to another combination: the old one is let go of, for others to take.
    EXPECT_EQ(app.call("os.registerShortcut", {{"id", "show"}, {"accelerator", "Alt+F7"}}),
              kit::success(json{{"id", "show"}, {"accelerator", "<Alt>F7"}}));
    press(desktop, "ctrl+alt+k");
    press(desktop, "super+F5");
    EXPECT_EQ(app.client().nextEvent("globalShortcut"), shortcutEvent("find", "pressed"))
        << "the old combination still reached the page";
    EXPECT_TRUE(other.grab(XK_k, ControlMask | Mod1Mask));

    EXPECT_EQ(app.call("os.unregisterShortcut", {{"id", "find"}}), kit::success());
    EXPECT_EQ(app.call("os.unregisterShortcut", {{"id", "find"}}),
              kit::failure(errors::CE_OS_NOSHRID, "find"));
    EXPECT_TRUE(other.grab(XK_F5, Mod4Mask));
}

TEST(GlobalShortcuts, TheDesktopsPortalBindsThemWhereTheSessionHasOne) {
    DesktopSession desktop;
    const std::string& address = desktop.startSessionBus();
    // The desktop's back end gives every shortcut a trigger of its own choosing.
    testing_support::PortalBackend backend(address, "Super+K");
    std::string portals = (desktop.dir().path() / "portals").string();
    testing_support::PortalBackend::describeIn(portals);
    desktop.startPortal(portals, "corvanetest");
    DesktopApp app(desktop.env());

    EXPECT_EQ(app.call("os.registerShortcut",
                       {{"id", "show"}, {"accelerator", "Ctrl+Alt+K"}, {"description", "Show"}}),
              kit::success(json{{"id", "show"}, {"accelerator", "Super+K"}}));
    auto asked = backend.waitForBind(10s);
    ASSERT_TRUE(asked);
    ASSERT_EQ(asked->size(), 1u);
    EXPECT_EQ((*asked)[0].id, "show");
    EXPECT_EQ((*asked)[0].description, "Show");
    EXPECT_EQ((*asked)[0].preferredTrigger, "CTRL+ALT+k");

    backend.activate("show", true);
    EXPECT_EQ(app.client().nextEvent("globalShortcut"), shortcutEvent("show", "pressed"));
    backend.activate("show", false);
    EXPECT_EQ(app.client().nextEvent("globalShortcut"), shortcutEvent("show", "released"));

    // A second one is bound with the first; a let-go one is heard no more.
    EXPECT_EQ(app.call("os.registerShortcut", {{"id", "hide"}, {"accelerator", "Ctrl+H"}}),
              kit::success(json{{"id", "hide"}, {"accelerator", "Super+K"}}));
    EXPECT_EQ(backend.waitForBind(10s)->size(), 2u);
    EXPECT_EQ(app.call("os.unregisterShortcut", {{"id", "show"}}), kit::success());
    backend.activate("show", true);
    backend.activate("hide", true);
    EXPECT_EQ(app.client().nextEvent("globalShortcut"), shortcutEvent("hide", "pressed"));
}

TEST(GlobalShortcuts, WithoutADisplayNoShortcutIsBound) {
    DesktopSession desktop;
    desktop.startSessionBus();
    DesktopApp app({"-DISPLAY", "-WAYLAND_DISPLAY",
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + desktop.dir().str() + "/no-bus"});
    json answer = app.call("os.registerShortcut", {{"id", "show"}, {"accelerator", "Ctrl+K"}});
    EXPECT_EQ(answer["error"]["code"], "CE_OS_UNLTORS") << answer;
}

} // namespace
