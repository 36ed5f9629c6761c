#include "api/os/theme.gtk.h"

#include "api/os/appearance_portal.gtk.h"

#include <cstdlib>
#include <gtk/gtk.h>
#include <string>

namespace os {
namespace {

bool endsWith(const std::string& text, const char* suffix) {
    std::string tail = suffix;
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string themeName() {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
    glib::String owned(name);
    return name ? name : "";
}

// High contrast, as the toolkit's theme says it.
bool toolkitHighContrast() {
    return themeName().find("HighContrast") != std::string::npos;
}

// What the toolkit's settings say, read as WebKitGTK reads them for prefers-color-scheme: the
// dark variant asked for, or a theme whose name marks it dark.
Theme fromToolkit() {
    gboolean preferDark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &preferDark,
                 nullptr);
    std::string name = themeName();
    const char* forced = std::getenv("GTK_THEME");
    bool dark = preferDark || endsWith(name, "-dark") || endsWith(name, "-Dark") ||
                (forced && endsWith(forced, ":dark"));
    return {dark ? Theme::dark : Theme::noPreference, toolkitHighContrast()};
}

Theme fromPortal(const Appearance& appearance, bool toolkit) {
    Theme theme;
    theme.scheme = appearance.colorScheme == 1   ? Theme::dark
                   : appearance.colorScheme == 2 ? Theme::light
                                                 : Theme::noPreference;
    theme.highContrast =
        appearance.contrast ? *appearance.contrast == 1 : toolkit && toolkitHighContrast();
    return theme;
}

class DesktopThemeSource : public ThemeSource {
public:
    std::optional<Theme> current(std::string& why) override {
        if (following_) {
            return theme_;
        }
        if (auto appearance = portal_.read()) {
            return fromPortal(*appearance, gtk_init_check(nullptr, nullptr));
        }
        if (!gtk_init_check(nullptr, nullptr)) {
            why = "no settings portal (org.freedesktop.portal.Desktop) is on the session bus and "
                  "no display is available";
            return std::nullopt;
        }
        return fromToolkit();
    }

    void follow(std::function<void(const Theme&)> changed) override {
        changed_ = std::move(changed);
        toolkit_ = gtk_init_check(nullptr, nullptr);
        if (toolkit_) {
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                         &ownPreference_, nullptr);
        }
        if (auto appearance = portal_.read()) {
            following_ = true;
            theme_ = fromPortal(*appearance, toolkit_);
            apply();
            portal_.watch(*appearance,
                          [this](const Appearance& now) { update(fromPortal(now, toolkit_)); });
            return;
        }
        if (toolkit_) {
            following_ = true;
            byToolkit_ = true;
            theme_ = fromToolkit();
            GtkSettings* settings = gtk_settings_get_default();
            for (const char* property :
                 {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
                g_signal_connect(settings, property, G_CALLBACK(onToolkitChanged), this);
            }
        }
    }

private:
    static void onToolkitChanged(GtkSettings*, GParamSpec*, gpointer self) {
        auto* source = static_cast<DesktopThemeSource*>(self);
        source->update(fromToolkit());
    }

    void update(const Theme& theme) {
        bool differs = theme != theme_;
        theme_ = theme;
        apply();
        if (differs && changed_) {
            changed_(theme_);
        }
    }

    // The portal's scheme made the toolkit's, which WebKitGTK gives the pages as
    // prefers-color-scheme (and GTK's own widgets follow). Without a preference the user's own
    // setting stands.
    void apply() {
        if (byToolkit_ || !toolkit_) {
            return;
        }
        gboolean dark = theme_.scheme == Theme::dark    ? TRUE
                        : theme_.scheme == Theme::light ? FALSE
                                                        : ownPreference_;
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark,
                     nullptr);
    }

    AppearancePortal portal_;
    std::function<void(const Theme&)> changed_;
    Theme theme_;
    bool following_ = false;
    bool toolkit_ = false;
    bool byToolkit_ = false;
    gboolean ownPreference_ = FALSE;
};

} // namespace

std::unique_ptr<ThemeSource> makeGtkThemeSource() {
    return std::make_unique<DesktopThemeSource>();
}

} // namespace os
