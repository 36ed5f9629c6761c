#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A desktop's back end of the GlobalShortcuts and Notification portals
// (org.freedesktop.impl.portal.GlobalShortcuts and .Notification) on a session bus, as a desktop's
// own is: xdg-desktop-portal hands it the application's sessions and shortcuts, and its
// notifications; it grants each shortcut its own trigger, and presses the shortcuts and answers
// the notifications as the user would. It serves the bus on a thread of its own.
class PortalBackend {
public:
    static constexpr const char* kName = "org.freedesktop.impl.portal.desktop.corvanetest";

    // `grant` is the trigger the desktop gives every shortcut ("" for none yet).
    PortalBackend(const std::string& busAddress, std::string grant = "");
    ~PortalBackend();
    PortalBackend(const PortalBackend&) = delete;
    PortalBackend& operator=(const PortalBackend&) = delete;

    // Writes the .portal file that names this back end for the desktop "corvanetest" into
    // `folder` (for XDG_DESKTOP_PORTAL_DIR).
    static void describeIn(const std::string& folder);

    struct Asked {
        std::string id;
        std::string description;
        std::string preferredTrigger;
    };
    // What the last BindShortcuts asked for, once one has come.
    std::optional<std::vector<Asked>> waitForBind(std::chrono::milliseconds timeout);
    // The shortcut `id` of the last session pressed, or released.
    void activate(const std::string& id, bool pressed);

    struct Shown {
        std::string id;
        std::string title;
        std::string body;
        std::string defaultAction;
        // Each button's label and action.
        std::vector<std::pair<std::string, std::string>> buttons;
    };
    // The last notification added, once one has come.
    std::optional<Shown> waitForNotification(std::chrono::milliseconds timeout);
    // The user chose `action` of notification `id` (its default action for a click on it).
    void invoke(const std::string& id, const std::string& action);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace testing_support
