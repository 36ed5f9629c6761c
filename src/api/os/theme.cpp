#include "api/os/theme.h"

#include "core/event_dispatch.h"
#include "kit/kit.h"

using json = nlohmann::json;

namespace os {
namespace {

class NoThemeSource : public ThemeSource {
public:
    std::optional<Theme> current(std::string& why) override {
        why = "the runtime runs without the desktop's services";
        return std::nullopt;
    }
    void follow(std::function<void(const Theme&)>) override {}
};

std::unique_ptr<ThemeSource>& installedSource() {
    static std::unique_ptr<ThemeSource> current = std::make_unique<NoThemeSource>();
    return current;
}

// Main thread.
bool following = false;

} // namespace

void setThemeSource(std::unique_ptr<ThemeSource> next) {
    installedSource() = next ? std::move(next) : std::make_unique<NoThemeSource>();
    following = false;
}

ThemeSource& themeSource() {
    return *installedSource();
}

void followTheme() {
    if (std::exchange(following, true)) {
        return;
    }
    themeSource().follow(
        [](const Theme& theme) { events::dispatch("themeChange", __themeJson(theme)); });
}

json __themeJson(const Theme& theme) {
    const char* scheme = theme.scheme == Theme::dark    ? "dark"
                         : theme.scheme == Theme::light ? "light"
                                                        : "default";
    return {{"colorScheme", scheme}, {"highContrast", theme.highContrast}};
}

namespace controllers {

json getTheme(const kit::Call&) {
    std::string why;
    auto theme = themeSource().current(why);
    if (!theme) {
        return kit::failure(errors::CE_OS_UNLTRTH, why);
    }
    followTheme();
    return kit::success(__themeJson(*theme));
}

} // namespace controllers

} // namespace os
