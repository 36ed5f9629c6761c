#pragma once

#include "support/child_process.h"
#include "support/test_support.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A desktop of the test's own: an X server, and when asked a window manager, a session bus
// (without service activation) and a notification service. Everything stops, in reverse order,
// when it goes; programs that use it must end first.
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return display_; }
    // openbox; returns once it manages windows.
    void startWindowManager();
    // dbus-daemon; returns its address.
    const std::string& startSessionBus();
    // dunst on the session bus; each notification it shows is appended to `record` as four lines
    // (application, summary, body, icon). Its context menu (dunstctl context) chooses the first
    // line that holds `menuChoice`, as a user would pick it. Returns once it owns the service's
    // name.
    void startNotificationService(const std::string& record, const std::string& menuChoice = "");
    // gnome-keyring-daemon's Secret Service on the session bus, its login keyring created and
    // unlocked with `password` in the session's home. Returns once it owns the service's name.
    void startKeyring(const std::string& password = "test-password");
    // The desktop's settings as GNOME keeps them (dconf, which gsettings writes) and the settings
    // portal that reads them (xdg-desktop-portal with its GTK back end). Returns once the portal
    // owns its name.
    void startSettingsPortal();
    // xdg-desktop-portal with the back ends that `portals` (a folder of .portal files) names for
    // the desktop `desktop`; their services must run already. Returns once it owns its name.
    void startPortal(const std::string& portals, const std::string& desktop);
    // Whether `name` has an owner on the session bus.
    bool busNameOwned(const std::string& name) const;
    // The variables that put a program on this desktop.
    std::vector<std::string> env() const;
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string display_;
    std::string busAddress_;
    // Stopped from the back.
    std::vector<std::unique_ptr<ChildProcess>> programs_;
};

} // namespace testing_support
