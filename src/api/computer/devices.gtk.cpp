#include "api/computer/devices.gtk.h"

#include "core/system/glib_ptr.gtk.h"

#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cmath>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace computer {
namespace {

// Initialises GTK if that has not happened yet, and gives null instead of ending the process when
// no display can be opened.
GdkDisplay* reachDisplay() {
    if (!gtk_init_check(nullptr, nullptr)) {
        return nullptr;
    }
    return gdk_display_get_default();
}

// Accepts null, so the result of `reachDisplay` can be passed straight in. The device belongs to
// GDK and is not freed by callers.
GdkDevice* pointerOf(GdkDisplay* display) {
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// The application's main window: the first shown top-level window that is no dialog.
GtkWidget* mainWindow() {
    // The list itself has to be freed, but the windows in it are only borrowed.
    glib::List windows(gtk_window_list_toplevels());
    GtkWidget* found = nullptr;
    for (GList* item = windows.get(); item && !found; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        // A window has no `GdkWindow` until it is realised; testing for it here lets the grab use
        // it unchecked. A window that is transient for another counts as a dialog.
        if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
            gtk_widget_get_window(GTK_WIDGET(window)) &&
            gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
            !gtk_window_get_transient_for(window) &&
            gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL) {
            found = GTK_WIDGET(window);
        }
    }
    return found;
}

class GtkDevices : public Devices {
public:
    std::optional<std::pair<int, int>> getMousePosition() override {
        GdkDevice* pointer = pointerOf(reachDisplay());
        if (!pointer) {
            return std::nullopt;
        }
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return std::make_pair(x, y);
    }

    bool setMousePosition(int x, int y) override {
        GdkDisplay* display = reachDisplay();
        GdkDevice* pointer = pointerOf(display);
        // `gdk_device_warp` reports no result, so an unreachable point has to be found out
        // beforehand.
        if (!pointer || !onSomeDisplay(display, x, y)) {
            return false;
        }
        gdk_device_warp(pointer, gdk_display_get_default_screen(display), x, y);
        // Sends the buffered request now instead of with the next batch of events.
        gdk_display_flush(display);
        return true;
    }

    bool setMouseGrabbing(bool grabbing) override {
        if (!grabbing) {
            // `release` needs a grab to work on, so turning off without one is refused before it
            // is called.
            if (!grabbed_) {
                return false;
            }
            release(true);
            return true;
        }
        GdkDisplay* display = reachDisplay();
        GtkWidget* window = display ? mainWindow() : nullptr;
        if (!window) {
            return false;
        }
        // One grab at a time: enabling again grabs afresh.
        if (grabbed_) {
            // The old grab and its handlers go first; if the new grab then fails, none is left.
            release(true);
        }
        GdkWindow* surface = gtk_widget_get_window(window);
        // Motion outside the window is reported to the window that holds the grab, with the
        // events that window selects.
        gdk_window_set_events(surface, static_cast<GdkEventMask>(gdk_window_get_events(surface) |
                                                                 GDK_POINTER_MOTION_MASK));
        // Only pointing devices are grabbed, so the keyboard stays free. TRUE lets events over the
        // application's own windows reach those windows as usual.
        GdkGrabStatus status = gdk_seat_grab(gdk_display_get_default_seat(display), surface,
                                             GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr,
                                             nullptr, nullptr, nullptr);
        if (status != GDK_GRAB_SUCCESS) {
            return false;
        }
        // State is recorded only after the grab succeeded, so `grabbed_` is set exactly when the
        // three handlers are connected.
        grabbed_ = window;
        handlers_[0] = g_signal_connect(window, "motion-notify-event", G_CALLBACK(onMotion), this);
        handlers_[1] =
            g_signal_connect(window, "grab-broken-event", G_CALLBACK(onGrabBroken), this);
        // Clears `grabbed_` before it could point to a window that no longer exists.
        handlers_[2] = g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), this);
        return true;
    }

    bool sendKey(uint32_t keysym, SendKeyState state) override {
        GdkDisplay* display = reachDisplay();
        if (!display || !GDK_IS_X11_DISPLAY(display)) {
            return false;
        }
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        // 0 means that no key on the current keyboard map makes the keysym.
        KeyCode code = XKeysymToKeycode(x, keysym);
        if (!XTestQueryExtension(x, &event, &error, &major, &minor) || code == 0) {
            return false;
        }
        // `press` passes both conditions and sends the key down and then up; `down` and `up` each
        // pass one.
        if (state != up) {
            XTestFakeKeyEvent(x, code, True, CurrentTime);
        }
        if (state != down) {
            XTestFakeKeyEvent(x, code, False, CurrentTime);
        }
        // The keys have reached the server when the call answers.
        XSync(x, False);
        return true;
    }

    std::vector<DisplayInfo> getDisplays() override {
        std::vector<DisplayInfo> displays;
        GdkDisplay* display = reachDisplay();
        if (!display) {
            return displays;
        }
        GdkVisual* visual = gdk_screen_get_system_visual(gdk_display_get_default_screen(display));
        // The depth belongs to the screen's system visual, so all monitors report the same value,
        // or 0 when there is no visual.
        int depth = visual ? gdk_visual_get_depth(visual) : 0;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area{};
            gdk_monitor_get_geometry(monitor, &area);
            int scale = gdk_monitor_get_scale_factor(monitor);
            DisplayInfo info;
            // GDK reports sizes in scaled application pixels: 1280 × 720 at scale 2 is 2560 × 1440
            // on the device.
            info.width = area.width * scale;
            info.height = area.height * scale;
            int millimetres = gdk_monitor_get_width_mm(monitor);
            // 25.4 millimetres make an inch: 1920 pixels over 508 mm is 96. A monitor that gives
            // no physical width gets 0, which also avoids dividing by zero.
            info.dpi = millimetres > 0
                           ? static_cast<int>(std::lround(info.width * 25.4 / millimetres))
                           : 0;
            info.bpp = depth;
            // GDK counts in thousandths of a hertz, so 59940 becomes 59.94.
            info.refreshRate = gdk_monitor_get_refresh_rate(monitor) / 1000.0;
            displays.push_back(info);
        }
        return displays;
    }

private:
    // The right and bottom edges are excluded: a monitor at 0 that is 1920 wide covers 0 to 1919.
    // Each monitor is tested by itself, so a gap between monitors of different heights counts as
    // outside.
    static bool onSomeDisplay(GdkDisplay* display, int x, int y) {
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle area{};
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
            if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) {
                return true;
            }
        }
        return false;
    }

    // A pointer that moved out of the grabbed window is put back on its nearest pixel; the event
    // itself goes on as it came.
    static gboolean onMotion(GtkWidget* window, GdkEventMotion* event, gpointer) {
        GdkWindow* surface = gtk_widget_get_window(window);
        int left = 0;
        int top = 0;
        gdk_window_get_origin(surface, &left, &top);
        // The bounds are the last pixels inside. With `left` 100 and a width of 800, `right` is
        // 899 and a pointer at 950 goes back to 899. A size of at least 1 keeps `right` from
        // falling below `left`, where `std::clamp` would be undefined.
        int right = left + std::max(gdk_window_get_width(surface), 1) - 1;
        int bottom = top + std::max(gdk_window_get_height(surface), 1) - 1;
        int x = static_cast<int>(event->x_root);
        int y = static_cast<int>(event->y_root);
        int heldX = std::clamp(x, left, right);
        int heldY = std::clamp(y, top, bottom);
        // Moving the pointer causes another motion event, but that one lies inside the bounds, so
        // the correction does not repeat itself.
        if (heldX != x || heldY != y) {
            GdkDisplay* display = gtk_widget_get_display(window);
            gdk_device_warp(pointerOf(display), gdk_window_get_screen(surface), heldX, heldY);
            gdk_display_flush(display);
        }
        return FALSE;
    }

    static gboolean onGrabBroken(GtkWidget*, GdkEvent*, gpointer self) {
        // The grab has already ended, so only the record of it is dropped.
        static_cast<GtkDevices*>(self)->release(false);
        return FALSE;
    }

    static void onDestroy(GtkWidget*, gpointer self) {
        static_cast<GtkDevices*>(self)->release(false);
    }

    // Forgets the grab; `ungrab` also ends it (false when the window system already did).
    void release(bool ungrab) {
        // Requires a grab: the window is used without a null check, and is kept in a local because
        // the field is cleared next.
        GtkWidget* window = grabbed_;
        grabbed_ = nullptr;
        // The handlers are disconnected before the grab ends, so an event that the ungrab causes
        // cannot call `release` again with nothing held.
        for (gulong& handler : handlers_) {
            g_signal_handler_disconnect(window, handler);
            handler = 0;
        }
        if (ungrab) {
            gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(window)));
        }
    }

    // Null means that no grab is held. The window is borrowed, not kept alive by this pointer.
    GtkWidget* grabbed_ = nullptr;
    gulong handlers_[3] = {0, 0, 0};
};

} // namespace

std::unique_ptr<Devices> makeGtkDevices() {
    return std::make_unique<GtkDevices>();
}

} // namespace computer
