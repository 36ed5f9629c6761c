#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A desktop's back end of the GlobalShortcuts portal (org.freedesktop.impl.portal.GlobalShortcuts),
// as KDE's is, on a session bus: xdg-desktop-portal hands it the application's sessions and
// shortcuts, it grants each its own trigger, and it presses and releases them as the user would.
// It serves the bus on a thread of its own.
class ShortcutsBackend {
public:
    static constexpr const char* kName = "org.freedesktop.impl.portal.desktop.corvanetest";

    // `grant` is the trigger the desktop gives every shortcut ("" for none yet).
    ShortcutsBackend(const std::string& busAddress, std::string grant);
    ~ShortcutsBackend();
    ShortcutsBackend(const ShortcutsBackend&) = delete;
    ShortcutsBackend& operator=(const ShortcutsBackend&) = delete;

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

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace testing_support
