#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kit {
class Call;
}

// The desktop's appearance: whether the user prefers dark or light, and high contrast.
namespace os {

struct Theme {
    enum Scheme { noPreference, dark, light };
    Scheme scheme = noPreference;
    bool highContrast = false;
    bool operator==(const Theme& other) const {
        return scheme == other.scheme && highContrast == other.highContrast;
    }
    bool operator!=(const Theme& other) const { return !(*this == other); }
};

// Where the theme comes from: the desktop's settings portal where one runs, else the toolkit's
// own settings. Every member is called on the main thread.
class ThemeSource {
public:
    virtual ~ThemeSource() = default;
    // The desktop's theme now; nothing, with `why` set, when the desktop cannot say.
    virtual std::optional<Theme> current(std::string& why) = 0;
    // From now on `changed` is called (main thread) with the new theme whenever the desktop's
    // changes, and the window's pages follow it (prefers-color-scheme). Called once.
    virtual void follow(std::function<void(const Theme&)> changed) = 0;
};

// Start-up, main thread (tests: while no call runs). Without one installed, the theme cannot be
// read.
void setThemeSource(std::unique_ptr<ThemeSource> source);
ThemeSource& themeSource();

// Main thread: follows the desktop's theme from now on, sending themeChange to the pages; again
// does nothing. Start-up calls it before the window is made, so that its pages start in the
// desktop's scheme; os.getTheme calls it in the other modes.
void followTheme();

// {colorScheme: "dark" | "light" | "default", highContrast}
nlohmann::json __themeJson(const Theme& theme);

namespace controllers {
nlohmann::json getTheme(const kit::Call& call);
} // namespace controllers

} // namespace os
