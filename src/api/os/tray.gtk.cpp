#include "api/os/tray.gtk.h"

#include "core/system/glib_ptr.gtk.h"

#include <algorithm>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <string>
#include <unistd.h>

namespace os {
namespace {

// Status areas draw icons of a few dozen pixels; a larger image is scaled down while it is read.
constexpr int kLargestIcon = 256;
constexpr const char* kIndex = "corvane-tray-index";

void limitSize(GdkPixbufLoader* loader, gint width, gint height, gpointer) {
    if (width > kLargestIcon || height > kLargestIcon) {
        double scale = static_cast<double>(kLargestIcon) / std::max(width, height);
        gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * scale)),
                                   std::max(1, static_cast<int>(height * scale)));
    }
}

glib::Object<GdkPixbuf> decode(const std::string& bytes) {
    glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(limitSize), nullptr);
    bool read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                        bytes.size(), nullptr) &&
                gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!read) {
        // A loader must be closed before it goes, also after a failed write.
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return nullptr;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return glib::Object<GdkPixbuf>(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}

// A panel that shows status notifier items runs a watcher on the session bus, with which items
// register; without one, an item would be on the bus and nowhere on the screen.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

enum class Bus { none, withoutWatcher, ready };

Bus sessionBus() {
    glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) {
        return Bus::none;
    }
    glib::Variant reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply.get(), "(b)", &owned);
    }
    return owned ? Bus::ready : Bus::withoutWatcher;
}

class IndicatorTray : public Tray {
public:
    Status show(const TrayContent& content, void (*clicked)(size_t)) override {
        // The item lives on the session bus, and its menu is a GTK menu.
        if (!gtk_init_check(nullptr, nullptr)) {
            return Status::unavailable;
        }
        switch (sessionBus()) {
        case Bus::none:
            return Status::unavailable;
        case Bus::withoutWatcher:
            return Status::noHost;
        case Bus::ready:
            break;
        }
        std::string iconFile;
        if (content.icon) {
            glib::Object<GdkPixbuf> pixbuf = decode(*content.icon);
            if (!pixbuf) {
                return Status::badIcon;
            }
            iconFile = saveIcon(pixbuf.get());
            if (iconFile.empty()) {
                return Status::unavailable;
            }
        }
        clicked_ = clicked;
        if (!indicator_) {
            indicator_.reset(
                app_indicator_new(content.appId.c_str(),
                                  iconFile.empty() ? "application-x-executable" : iconFile.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
            app_indicator_set_title(indicator_.get(), content.appId.c_str());
            app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
        } else if (!iconFile.empty()) {
            app_indicator_set_icon_full(indicator_.get(), iconFile.c_str(), content.appId.c_str());
        }
        if (!iconFile.empty()) {
            // A new name for every icon: hosts keep what they loaded under a name.
            if (!iconFile_.empty()) {
                ::unlink(iconFile_.c_str());
            }
            iconFile_ = iconFile;
        }
        glib::Object<GtkWidget> menu = buildMenu(content.items);
        app_indicator_set_menu(indicator_.get(), GTK_MENU(menu.get()));
        dropMenu();
        menu_ = std::move(menu);
        return Status::shown;
    }

    void remove() override {
        if (indicator_) {
            app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
            indicator_.reset();
        }
        dropMenu();
        if (!iconFile_.empty()) {
            ::unlink(iconFile_.c_str());
            iconFile_.clear();
        }
        if (!iconFolder_.empty()) {
            ::rmdir(iconFolder_.c_str());
            iconFolder_.clear();
        }
    }

private:
    // The icon as a PNG file of its own in a folder only this user reads: status areas load
    // icons by path.
    std::string saveIcon(GdkPixbuf* pixbuf) {
        if (iconFolder_.empty()) {
            glib::String folder(g_dir_make_tmp("corvane-tray-XXXXXX", nullptr));
            if (!folder) {
                return "";
            }
            iconFolder_ = folder.get();
        }
        std::string path = iconFolder_ + "/icon-" + std::to_string(++icons_) + ".png";
        if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr)) {
            return "";
        }
        return path;
    }

    // A menu this tray holds a reference to (the new menu's floating one, sunk).
    glib::Object<GtkWidget> buildMenu(const std::vector<TrayItem>& items) {
        GtkWidget* menu = gtk_menu_new();
        glib::Object<GtkWidget> owned(GTK_WIDGET(g_object_ref_sink(menu)));
        for (size_t index = 0; index < items.size(); ++index) {
            const TrayItem& item = items[index];
            GtkWidget* entry = nullptr;
            if (item.separator) {
                entry = gtk_separator_menu_item_new();
            } else {
                entry = item.checked ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                     : gtk_menu_item_new_with_label(item.text.c_str());
                if (item.checked) {
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), TRUE);
                }
                gtk_widget_set_sensitive(entry, !item.disabled);
                g_object_set_data(G_OBJECT(entry), kIndex, GSIZE_TO_POINTER(index));
                g_signal_connect(entry, "activate", G_CALLBACK(onActivate), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        gtk_widget_show_all(menu);
        return owned;
    }

    void dropMenu() {
        if (menu_) {
            gtk_widget_destroy(menu_.get());
            menu_.reset();
        }
    }

    static void onActivate(GtkMenuItem* entry, gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        if (!gtk_widget_get_sensitive(GTK_WIDGET(entry))) {
            return;
        }
        // The check mark stays as the page set it; choosing the item only reports it.
        if (GTK_IS_CHECK_MENU_ITEM(entry)) {
            g_signal_handlers_block_by_func(entry, reinterpret_cast<gpointer>(onActivate), data);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), TRUE);
            g_signal_handlers_unblock_by_func(entry, reinterpret_cast<gpointer>(onActivate), data);
        }
        if (self->clicked_) {
            self->clicked_(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(entry), kIndex)));
        }
    }

    glib::Object<AppIndicator> indicator_;
    glib::Object<GtkWidget> menu_;
    std::string iconFolder_;
    std::string iconFile_;
    unsigned icons_ = 0;
    void (*clicked_)(size_t) = nullptr;
};

} // namespace

std::unique_ptr<Tray> makeGtkTray() {
    return std::make_unique<IndicatorTray>();
}

} // namespace os
