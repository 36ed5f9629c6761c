// Global shortcuts as passive key grabs on the X11 root window: the X server hands the grabbed
// combination to this client whichever window has the keyboard, and refuses a grab that another
// client holds.
#include "api/os/shortcuts.gtk.h"

#include "api/os/shortcuts_portal.gtk.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <vector>

namespace os {
namespace {

// Caps Lock and Num Lock change nothing of a shortcut: each grab is made with each of them.
constexpr unsigned kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kModifiers = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

class KeyGrabs : public GlobalShortcuts {
public:
    ~KeyGrabs() override {
        while (!grabs_.empty()) {
            remove(grabs_.back().id);
        }
        if (filtering_) {
            gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
        }
    }

    void add(const std::string& id, const std::string&, const Accelerator& accelerator,
             const Handlers& handlers, Done done) override {
        if (!gtk_init_check(nullptr, nullptr)) {
            return done({Bound::unavailable, "", "no display is available"});
        }
        GdkDisplay* display = gdk_display_get_default();
        if (!GDK_IS_X11_DISPLAY(display)) {
            return done({Bound::unavailable, "",
                         "this desktop has no GlobalShortcuts portal, and its windows are not "
                         "X11 windows, whose keys could be grabbed"});
        }
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        KeySym symbol = XStringToKeysym(accelerator.key.c_str());
        KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(x, symbol);
        if (code == 0) {
            return done({Bound::noKey, "", ""});
        }
        unsigned modifiers = (accelerator.control ? ControlMask : 0) |
                             (accelerator.shift ? ShiftMask : 0) |
                             (accelerator.alt ? Mod1Mask : 0) | (accelerator.super ? Mod4Mask : 0);
        // A character that the key gives only with Shift ("plus" on most layouts) comes with it.
        if (XkbKeycodeToKeysym(x, code, 0, 0) != symbol &&
            XkbKeycodeToKeysym(x, code, 0, 1) == symbol) {
            modifiers |= ShiftMask;
        }
        Window root = DefaultRootWindow(x);
        gdk_x11_display_error_trap_push(display);
        for (unsigned locks : kLocks) {
            XGrabKey(x, code, modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
        }
        // BadAccess: another client holds one of the grabs.
        if (gdk_x11_display_error_trap_pop(display) != 0) {
            ungrab(x, code, modifiers);
            return done({Bound::taken, "", ""});
        }
        if (!filtering_) {
            gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
            filtering_ = true;
        }
        grabs_.push_back({id, code, modifiers, false, handlers});
        done({Bound::bound, __acceleratorText(accelerator), ""});
    }

    void remove(const std::string& id) override {
        for (auto grab = grabs_.begin(); grab != grabs_.end(); ++grab) {
            if (grab->id == id) {
                ungrab(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), grab->code,
                       grab->modifiers);
                grabs_.erase(grab);
                return;
            }
        }
    }

private:
    struct Grab {
        std::string id;
        KeyCode code;
        unsigned modifiers;
        bool down;
        Handlers handlers;
    };

    static void ungrab(Display* x, KeyCode code, unsigned modifiers) {
        GdkDisplay* display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(display);
        for (unsigned locks : kLocks) {
            XUngrabKey(x, code, modifiers | locks, DefaultRootWindow(x));
        }
        gdk_x11_display_error_trap_pop_ignored(display);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<KeyGrabs*>(data);
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease) {
            return GDK_FILTER_CONTINUE;
        }
        unsigned state = event->xkey.state & kModifiers;
        for (Grab& grab : self->grabs_) {
            if (grab.code != event->xkey.keycode) {
                continue;
            }
            if (event->type == KeyPress && grab.modifiers == state) {
                // A key held down repeats its press; the shortcut was pressed once.
                if (!grab.down) {
                    grab.down = true;
                    if (grab.handlers.pressed) {
                        grab.handlers.pressed(grab.id);
                    }
                }
                return GDK_FILTER_REMOVE;
            }
            // Released whatever is held with it: the modifiers may go first.
            if (event->type == KeyRelease && grab.down) {
                grab.down = false;
                if (grab.handlers.released) {
                    grab.handlers.released(grab.id);
                }
                return GDK_FILTER_REMOVE;
            }
        }
        return GDK_FILTER_CONTINUE;
    }

    std::vector<Grab> grabs_;
    bool filtering_ = false;
};

// The portal where the session has one, decided at the first shortcut; key grabs otherwise.
class DesktopShortcuts : public GlobalShortcuts {
public:
    void add(const std::string& id, const std::string& description, const Accelerator& accelerator,
             const Handlers& handlers, Done done) override {
        if (!chosen_) {
            chosen_ = makePortalShortcuts();
            if (!chosen_) {
                chosen_ = std::make_unique<KeyGrabs>();
            }
        }
        chosen_->add(id, description, accelerator, handlers, std::move(done));
    }

    void remove(const std::string& id) override {
        if (chosen_) {
            chosen_->remove(id);
        }
    }

private:
    std::unique_ptr<GlobalShortcuts> chosen_;
};

} // namespace

std::unique_ptr<GlobalShortcuts> makeGtkGlobalShortcuts() {
    return std::make_unique<DesktopShortcuts>();
}

} // namespace os
