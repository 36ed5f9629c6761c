#include "api/window/window.gtk.h"

#include "api/window/webview.gtk.h"
#include "core/system/glib_ptr.gtk.h"

#include <algorithm>
#include <gdk/gdkx.h>
#include <map>
#include <optional>
#include <utility>

namespace window {
namespace {

// X11 positions are 16-bit: a farther move would wrap around to the other side.
constexpr int kFarthest = 32767;

// A display may have no primary monitor; the first one then stands in. Without a display the
// result is null, which the callers turn into an empty area and a factor of 1.
GdkMonitor* mainMonitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    return monitor || !display ? monitor : gdk_display_get_monitor(display, 0);
}

// Icons far larger than any desktop shows are scaled down while they are decoded.
void limitIconSize(GdkPixbufLoader* loader, gint width, gint height, gpointer) {
    // The longer side is brought to 512 and the other follows: 2048 by 1024 becomes 512 by 256.
    // The lower limit of 1 is for very flat images: 5120 by 4 would otherwise get a height of 0.
    constexpr gint kLargest = 512;
    if (width > kLargest || height > kLargest) {
        double scale = static_cast<double>(kLargest) / std::max(width, height);
        gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<gint>(width * scale)),
                                   std::max(1, static_cast<gint>(height * scale)));
    }
}

// The platform actions a menu item may name instead of the menu callback.
const std::map<std::string, const char*>& editingCommands() {
    static const std::map<std::string, const char*> commands{
        {"copy:", WEBKIT_EDITING_COMMAND_COPY},
        {"cut:", WEBKIT_EDITING_COMMAND_CUT},
        {"paste:", WEBKIT_EDITING_COMMAND_PASTE},
        {"selectAll:", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        {"undo:", WEBKIT_EDITING_COMMAND_UNDO},
        {"redo:", WEBKIT_EDITING_COMMAND_REDO},
        {"delete:", "Delete"},
    };
    return commands;
}

class GtkMainWindow : public Backend {
public:
    bool create(const EngineOptions& options, Slots slots) override {
        // GTK's start-up names the class after the program, capitalised: the id is put back
        // before the window is made.
        if (!applicationId_.empty() && gtk_init_check(nullptr, nullptr)) {
            gdk_set_program_class(applicationId_.c_str());
        }
        WebKitWebView* related = options.sharedProcess && sibling_ && sibling_->engine_.exists()
                                     ? sibling_->engine_.view()
                                     : nullptr;
        if (!engine_.create(options, std::move(slots), related)) {
            return false;
        }
        // The window keeps the group; this borrows it.
        glib::Object<GtkAccelGroup> accelerators(gtk_accel_group_new());
        gtk_window_add_accel_group(engine_.window(), accelerators.get());
        accelerators_ = accelerators.get();
        return true;
    }

    void run() override { engine_.run(); }
    void close() override { engine_.close(); }
    void addUserScript(const std::string& js) override { engine_.addUserScript(js); }
    void setTitle(const std::string& title) override {
        // A title can be set or read, or a reload asked for, while there is no window; these calls
        // then do nothing or give an empty text.
        if (engine_.exists()) {
            engine_.setTitle(title);
        }
    }
    std::string getTitle() override { return engine_.exists() ? engine_.getTitle() : ""; }
    void extendUserAgent(const std::string& suffix) override { engine_.extendUserAgent(suffix); }
    void setSize(const SizeOptions& size) override { engine_.setSize(size); }
    void navigate(const std::string& url) override { engine_.navigate(url); }
    void reload() override {
        if (engine_.exists()) {
            engine_.reload();
        }
    }

    // The position is of the kind that gtk_window_move takes, so a frame read here can be handed
    // back to it, as show() does. The size leaves out the decorations of the window manager.
    Frame getFrame() override {
        Frame frame;
        gtk_window_get_position(win(), &frame.x, &frame.y);
        gtk_window_get_size(win(), &frame.width, &frame.height);
        return frame;
    }

    void move(int x, int y) override {
        // Clamped before the wait, which compares with the same variables: a move to 40000 goes to
        // 32767, and waiting for 40000 would last until the timeout. The timeout also ends the
        // wait when the window manager chooses another place.
        x = std::clamp(x, -kFarthest, kFarthest);
        y = std::clamp(y, -kFarthest, kFarthest);
        gtk_window_move(win(), x, y);
        engine_.waitFor([&] {
            Frame frame = getFrame();
            return frame.x == x && frame.y == y;
        });
    }

    DisplaySize getDisplaySize() override {
        GdkRectangle area{0, 0, 0, 0};
        if (GdkMonitor* monitor = mainMonitor()) {
            gdk_monitor_get_geometry(monitor, &area);
        }
        return {area.width, area.height};
    }

    double getScaleFactor() override {
        GdkMonitor* monitor = mainMonitor();
        return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    }

    // Tells what show and hide last asked for, not what is on the screen: a minimised window still
    // counts as visible.
    bool isVisible() override { return gtk_widget_get_visible(GTK_WIDGET(win())); }

    void show() override {
        // A window for a WebDriver session shows when the session asks for it.
        if (engine_.waitingForSession()) {
            engine_.showWhenAsked([this] { show(); });
            return;
        }
        // A window shown again comes back where it was hidden.
        std::optional<Frame> where = std::exchange(hiddenAt_, std::nullopt);
        if (where) {
            gtk_window_move(win(), where->x, where->y);
        }
        gtk_widget_show(GTK_WIDGET(win()));
        gtk_window_present(win());
        auto placed = [&] {
            Frame now = getFrame();
            return !where || (now.x == where->x && now.y == where->y);
        };
        engine_.waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(win())) && placed(); });
        // A window manager may place a window that comes back as if it were new.
        if (where && !placed()) {
            gtk_window_move(win(), where->x, where->y);
            engine_.waitFor(placed);
        }
    }

    void hide() override {
        // Only a mapped window has a place to remember. A second hide finds the window unmapped
        // and so does not overwrite the place kept by the first.
        if (gtk_widget_get_mapped(GTK_WIDGET(win()))) {
            hiddenAt_ = getFrame();
        }
        gtk_widget_hide(GTK_WIDGET(win()));
    }

    void maximize() override {
        // Read before the request, as the wait needs the old size to see that the new one has
        // arrived. When the size does not change at all, the wait lasts until its timeout; this
        // holds for the three other changes of this kind as well.
        Frame before = getFrame();
        gtk_window_maximize(win());
        engine_.waitFor([&] { return isMaximized() && resizedFrom(before); });
    }
    void unmaximize() override {
        Frame before = getFrame();
        gtk_window_unmaximize(win());
        engine_.waitFor([&] { return !isMaximized() && resizedFrom(before); });
    }
    bool isMaximized() override { return gtk_window_is_maximized(win()); }

    // No size is compared here, as the state alone tells that the window was minimised.
    void minimize() override {
        gtk_window_iconify(win());
        engine_.waitFor([&] { return isMinimized(); });
    }
    void unminimize() override {
        gtk_window_deiconify(win());
        engine_.waitFor([&] { return !isMinimized(); });
    }
    bool isMinimized() override { return hasState(GDK_WINDOW_STATE_ICONIFIED); }

    void setFullScreen() override {
        Frame before = getFrame();
        gtk_window_fullscreen(win());
        engine_.waitFor([&] { return isFullScreen() && resizedFrom(before); });
    }
    void exitFullScreen() override {
        Frame before = getFrame();
        gtk_window_unfullscreen(win());
        engine_.waitFor([&] { return !isFullScreen() && resizedFrom(before); });
    }
    bool isFullScreen() override { return hasState(GDK_WINDOW_STATE_FULLSCREEN); }

    // Has to be called before create, because the window's class is settled when the window is
    // made. The id is kept as well, since create sets it again after GTK's start-up.
    void setApplicationId(const std::string& id) override {
        // GTK names the window's class after the program name and the program class when the
        // window is made: both are the id, as the desktop file's StartupWMClass says.
        g_set_prgname(id.c_str());
        applicationId_ = id;
    }

    void focus() override {
        // A minimised window is brought back first, so that there is something to focus. The wait
        // at the end gives up at its timeout if the window manager refuses.
        if (isMinimized()) {
            gtk_window_deiconify(win());
        }
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(win()));
        // The window manager gives focus to a request with the server's current time; one with
        // no time may be refused as focus stealing.
        guint32 now = native && GDK_IS_X11_WINDOW(native) ? gdk_x11_get_server_time(native)
                                                          : GDK_CURRENT_TIME;
        gtk_window_present_with_time(win(), now);
        engine_.waitFor([&] { return gtk_window_has_toplevel_focus(win()) != 0; });
    }

    bool setIcon(const std::string& image) override {
        glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        // Connected before the first bytes are written, since the loader sends this signal during
        // the write, as soon as it knows the image's size.
        g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(limitIconSize), nullptr);
        glib::Error error;
        // The close belongs to the decoding: it ends the input, and an image cut short may be
        // reported only there. It runs only when the write was accepted.
        bool decoded =
            gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(image.data()),
                                    image.size(), error.out()) &&
            gdk_pixbuf_loader_close(loader.get(), error.out());
        if (!decoded) {
            // A loader must be closed even when the bytes were refused.
            gdk_pixbuf_loader_close(loader.get(), nullptr);
            return false;
        }
        // The loader owns this image. The window takes its own reference in gtk_window_set_icon,
        // so the loader can go when the method returns.
        GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (!icon) {
            return false;
        }
        gtk_window_set_icon(win(), icon);
        return true;
    }

    void setBorderless(bool borderless) override { gtk_window_set_decorated(win(), !borderless); }
    void setAlwaysOnTop(bool onTop) override { gtk_window_set_keep_above(win(), onTop); }
    void setSkipTaskbar(bool skip) override { gtk_window_set_skip_taskbar_hint(win(), skip); }

    void beginDrag() override {
        // This is a copy that has to be freed, which happens below on both paths, also when the
        // event has no coordinates and the pointer is asked instead.
        GdkEvent* event = gtk_get_current_event();
        gint button = 1;
        guint32 time = GDK_CURRENT_TIME;
        gdouble rootX = 0;
        gdouble rootY = 0;
        if (event && gdk_event_get_root_coords(event, &rootX, &rootY)) {
            guint pressed = 0;
            // Fails for events without a button, such as a motion; the first button then stays
            // assumed.
            if (gdk_event_get_button(event, &pressed)) {
                button = static_cast<gint>(pressed);
            }
            time = gdk_event_get_time(event);
        } else {
            // Called from the page: the button the user holds is already down.
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            gint x = 0;
            gint y = 0;
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
            rootX = x;
            rootY = y;
        }
        if (event) {
            gdk_event_free(event);
        }
        gtk_window_begin_move_drag(win(), button, static_cast<gint>(rootX),
                                   static_cast<gint>(rootY), time);
    }

    std::unique_ptr<Backend> makeWindow() override {
        auto made = std::make_unique<GtkMainWindow>();
        made->applicationId_ = applicationId_;
        made->sibling_ = sibling_ ? sibling_ : this;
        return made;
    }

    void setParent(Backend& parent, bool modal) override {
        GtkWindow* above = static_cast<GtkMainWindow&>(parent).win();
        gtk_window_set_transient_for(win(), above);
        if (modal) {
            // A modal window takes input only from the windows of its group: the parent and
            // the windows that stay above it, not every window of the application.
            if (!gtk_window_has_group(above)) {
                glib::Object<GtkWindowGroup> group(gtk_window_group_new());
                gtk_window_group_add_window(group.get(), above);
            }
            gtk_window_group_add_window(gtk_window_get_group(above), win());
            gtk_window_set_modal(win(), TRUE);
        }
    }

    std::string getUrl() override {
        const char* uri = engine_.exists() ? webkit_web_view_get_uri(engine_.view()) : nullptr;
        return uri ? uri : "";
    }

    bool isFocused() override {
        return engine_.exists() && gtk_window_has_toplevel_focus(win()) != 0;
    }

    bool snapshot(const std::string& path) override { return engine_.snapshot(path); }
    void print() override { engine_.print(); }

    void setMainMenu(const Menu& menu) override {
        // The old bar must go before menu_ is replaced: the handlers of its items point at records
        // that menu_ holds.
        if (menuBar_) {
            gtk_widget_destroy(menuBar_);
            menuBar_ = nullptr;
        }
        // The records of the menu shown stay alive with it.
        menu_ = menu;
        menuBar_ = gtk_menu_bar_new();
        // Filled from the stored copy, not from the parameter, so that the pointers given to the
        // handlers stay valid after the caller's menu is gone.
        fill(GTK_MENU_SHELL(menuBar_), menu_);
        gtk_box_pack_start(engine_.box(), menuBar_, FALSE, FALSE, 0);
        gtk_widget_show_all(menuBar_);
        // Without a compositor the page must draw again what a closed popup covered.
        g_signal_connect_swapped(menuBar_, "deactivate", G_CALLBACK(gtk_widget_queue_draw),
                                 engine_.view());
        gtk_widget_queue_draw(GTK_WIDGET(engine_.view()));
    }

private:
    GtkWindow* win() const { return engine_.window(); }

    // The window manager reports the new state before the new size arrives; the caller that
    // asks for the size next must see the new one.
    bool resizedFrom(const Frame& before) {
        Frame now = getFrame();
        return now.width != before.width || now.height != before.height;
    }

    bool hasState(GdkWindowState state) {
        // The native window is missing until the widget is realised; no state is set then.
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(win()));
        return native && (gdk_window_get_state(native) & state);
    }

    // Appends one item for each node and calls itself for submenus. An item that opens a submenu
    // gets no activate handler, so its own action is not run. The accelerator group must exist, as
    // create makes it.
    void fill(GtkMenuShell* shell, const Menu& menu) {
        for (const MenuNode& node : menu) {
            if (node.separator) {
                gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
                continue;
            }
            // A node that is no separator must have an item, since it is read without a test.
            const WindowMenuItem& record = *node.item;
            GtkWidget* item = record.isChecked
                                  ? gtk_check_menu_item_new_with_label(record.text.c_str())
                                  : gtk_menu_item_new_with_label(record.text.c_str());
            // Must stay ahead of the connection to "activate" below: setting the mark sends that
            // signal, and the menu callback would run while the menu is being built.
            if (record.isChecked) {
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
            }
            gtk_widget_set_sensitive(item, !record.isDisabled);
            guint key = 0;
            GdkModifierType modifiers;
            // `key` and `modifiers` are used only when the text was understood; an item with an
            // empty or unknown shortcut simply has none.
            if (webview::parseShortcut(record.shortcut, key, modifiers)) {
                gtk_widget_add_accelerator(item, "activate", accelerators_, key, modifiers,
                                           GTK_ACCEL_VISIBLE);
            }
            if (node.hasSubmenu) {
                GtkWidget* submenu = gtk_menu_new();
                gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators_);
                fill(GTK_MENU_SHELL(submenu), node.submenu);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
            } else {
                // The signal carries one pointer, and the record takes it, so the back end travels
                // as data on the item. onActivate looks it up under the same name.
                g_object_set_data(G_OBJECT(item), "corvane-window", this);
                g_signal_connect(item, "activate", G_CALLBACK(onActivate), node.item.get());
            }
            gtk_menu_shell_append(shell, item);
        }
    }

    static void onActivate(GtkMenuItem* item, gpointer data) {
        auto* self =
            static_cast<GtkMainWindow*>(g_object_get_data(G_OBJECT(item), "corvane-window"));
        const auto* record = static_cast<const WindowMenuItem*>(data);
        // An item meant for the callback ends here even when none is set, and its action is not
        // looked up among the editing commands.
        if (record->action == "menuCallback:") {
            if (record->callback) {
                record->callback(*record);
            }
            return;
        }
        auto command = editingCommands().find(record->action);
        if (command != editingCommands().end()) {
            webkit_web_view_execute_editing_command(self->engine_.view(), command->second);
        }
        // Any other action names nothing on this desktop: the item does nothing.
    }

    webview::Engine engine_;
    // The window whose web process a window made by makeWindow shares: the main window.
    GtkMainWindow* sibling_ = nullptr;
    std::string applicationId_;
    // Belongs to the window and is valid only as long as the window; null until create.
    GtkAccelGroup* accelerators_ = nullptr;
    GtkWidget* menuBar_ = nullptr;
    Menu menu_;
    // Filled by hide and taken by show; empty means that show leaves the position alone.
    std::optional<Frame> hiddenAt_;
};

} // namespace

// Does not touch GTK yet: the start-up and the window wait for create, so the id can be set in
// between.
std::unique_ptr<Backend> makeGtkBackend() {
    return std::make_unique<GtkMainWindow>();
}

} // namespace window
