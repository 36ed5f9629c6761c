// The tray as the desktop's panels show it: a status notifier item (org.kde.StatusNotifierItem)
// registered with the panel's watcher, whose menu is exported over com.canonical.dbusmenu. Both
// are written here with GIO, the icon read with GdkPixbuf: no toolkit is involved.
#include "api/os/tray.gtk.h"

#include "core/system/glib_ptr.gtk.h"

#include <algorithm>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <string>
#include <unistd.h>

namespace os {
namespace {

// A panel that shows status notifier items runs a watcher on the session bus, with which items
// register; without one, an item would be on the bus and nowhere on the screen.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr int kTrayBusTimeoutMs = 2000;
// Status areas draw icons of a few dozen pixels; a larger image is scaled down while it is read.
constexpr int kLargestIcon = 256;

const char* const kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
</node>)xml";

const char* const kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/>
      <arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})"/><arg type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interfaceOf(const char* xml) {
    // Parsed once and kept for the process: registered objects refer to it.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    return node ? node->interfaces[0] : nullptr;
}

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

// The pixels as the item's IconPixmap carries them: ARGB, 32 bits each, most significant byte
// first.
std::string argbOf(GdkPixbuf* pixbuf) {
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::string argb;
    argb.reserve(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guchar* pixel = row + x * channels;
            argb += static_cast<char>(alpha ? pixel[3] : 0xff);
            argb += static_cast<char>(pixel[0]);
            argb += static_cast<char>(pixel[1]);
            argb += static_cast<char>(pixel[2]);
        }
    }
    return argb;
}

// A menu label without the meaning dbusmenu gives "_" (the mnemonic's mark).
std::string menuLabel(const std::string& text) {
    std::string label;
    for (char c : text) {
        label += c == '_' ? std::string("__") : std::string(1, c);
    }
    return label;
}

bool wanted(GVariant* names, const char* name) {
    if (!names || g_variant_n_children(names) == 0) {
        return true;
    }
    glib::Owned<const gchar*, g_free> list(g_variant_get_strv(names, nullptr));
    for (const gchar** item = list.get(); *item; ++item) {
        if (g_strcmp0(*item, name) == 0) {
            return true;
        }
    }
    return false;
}

class StatusNotifierTray : public Tray {
public:
    ~StatusNotifierTray() override { remove(); }

    Status show(const TrayContent& content, const TrayHandlers& handlers) override {
        glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!bus || !interfaceOf(kItemXml)) {
            return Status::unavailable;
        }
        if (!hasOwner(bus.get(), kWatcher)) {
            return Status::noHost;
        }
        std::string iconFile;
        std::string argb;
        int width = 0;
        int height = 0;
        if (content.icon) {
            glib::Object<GdkPixbuf> pixbuf = decode(*content.icon);
            if (!pixbuf) {
                return Status::badIcon;
            }
            iconFile = saveIcon(pixbuf.get());
            if (iconFile.empty()) {
                return Status::unavailable;
            }
            argb = argbOf(pixbuf.get());
            width = gdk_pixbuf_get_width(pixbuf.get());
            height = gdk_pixbuf_get_height(pixbuf.get());
        }
        bool first = !bus_;
        if (first && !publish(std::move(bus), content.appId)) {
            dropIcon(iconFile);
            return Status::unavailable;
        }
        if (first && !registerWithWatcher()) {
            dropIcon(iconFile);
            remove();
            return Status::noHost;
        }
        handlers_ = handlers;
        items_ = content.items;
        clickActivates_ = content.clickActivates;
        ++revision_;
        bool titleChanged = title_ != content.title || id_ != content.appId;
        id_ = content.appId;
        title_ = content.title;
        if (!iconFile.empty()) {
            // A new name for every icon: hosts keep what they loaded under a name.
            dropIcon(iconFile_);
            iconFile_ = iconFile;
            pixmap_ = std::move(argb);
            pixmapWidth_ = width;
            pixmapHeight_ = height;
        }
        if (!first) {
            emit(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
            if (titleChanged) {
                emit(kItemPath, "org.kde.StatusNotifierItem", "NewTitle", nullptr);
                emit(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
            }
            emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                 g_variant_new("(ui)", revision_, 0));
        }
        return Status::shown;
    }

    void remove() override {
        if (bus_) {
            if (watch_) {
                g_bus_unwatch_name(watch_);
            }
            for (guint id : {itemObject_, menuObject_}) {
                if (id) {
                    g_dbus_connection_unregister_object(bus_.get(), id);
                }
            }
            // Giving up the name takes the item off every watcher and panel.
            glib::Variant released(g_dbus_connection_call_sync(
                bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", busName_.c_str()), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, kTrayBusTimeoutMs, nullptr, nullptr));
            g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
            bus_.reset();
        }
        watch_ = itemObject_ = menuObject_ = 0;
        watcherSeen_ = false;
        dropIcon(iconFile_);
        iconFile_.clear();
        pixmap_.clear();
        if (!iconFolder_.empty()) {
            ::rmdir(iconFolder_.c_str());
            iconFolder_.clear();
        }
    }

private:
    static bool hasOwner(GDBusConnection* bus, const char* name) {
        glib::Variant reply(g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, kTrayBusTimeoutMs, nullptr, nullptr));
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply.get(), "(b)", &owned);
        }
        return owned;
    }

    // The item and its menu on the bus, under a name of their own.
    bool publish(glib::Object<GDBusConnection> bus, const std::string& id) {
        static unsigned counter = 0;
        std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                           std::to_string(++counter);
        glib::Variant owned(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTrayBusTimeoutMs, nullptr, nullptr));
        guint32 answer = 0;
        if (owned) {
            g_variant_get(owned.get(), "(u)", &answer);
        }
        if (answer != 1 /* primary owner */) {
            return false;
        }
        static const GDBusInterfaceVTable item{onItemCall, onItemProperty, nullptr, {}};
        static const GDBusInterfaceVTable menu{onMenuCall, onMenuProperty, nullptr, {}};
        itemObject_ = g_dbus_connection_register_object(bus.get(), kItemPath, interfaceOf(kItemXml),
                                                        &item, this, nullptr, nullptr);
        menuObject_ = g_dbus_connection_register_object(bus.get(), kMenuPath, interfaceOf(kMenuXml),
                                                        &menu, this, nullptr, nullptr);
        bus_ = std::move(bus);
        busName_ = name;
        id_ = id;
        if (!itemObject_ || !menuObject_) {
            remove();
            return false;
        }
        return true;
    }

    bool registerWithWatcher() {
        glib::Error error;
        glib::Variant done(g_dbus_connection_call_sync(
            bus_.get(), kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
            g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
            kTrayBusTimeoutMs, nullptr, error.out()));
        if (!done) {
            return false;
        }
        // A panel that starts again (or another one) gets the item again.
        watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                onWatcherAppeared, nullptr, this, nullptr);
        return true;
    }

    static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        // The first report is of the watcher the item has just registered with.
        if (!std::exchange(self->watcherSeen_, true)) {
            return;
        }
        g_dbus_connection_call(
            self->bus_.get(), kWatcher, "/StatusNotifierWatcher", kWatcher,
            "RegisterStatusNotifierItem", g_variant_new("(s)", self->busName_.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kTrayBusTimeoutMs, nullptr, nullptr, nullptr);
    }

    void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(bus_.get(), nullptr, path, interface, signal, parameters,
                                      nullptr);
    }

    GVariant* pixmapValue() const {
        GVariantBuilder pixmaps;
        g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
        if (!pixmap_.empty()) {
            g_variant_builder_add(
                &pixmaps, "(ii@ay)", pixmapWidth_, pixmapHeight_,
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap_.data(), pixmap_.size(), 1));
        }
        return g_variant_builder_end(&pixmaps);
    }

    static GVariant* onItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        std::string property = name;
        auto text = [](const std::string& value) { return g_variant_new_string(value.c_str()); };
        if (property == "Category") {
            return text("ApplicationStatus");
        }
        if (property == "Id") {
            return text(self->id_);
        }
        if (property == "Title") {
            return text(self->title_);
        }
        if (property == "Status") {
            return text("Active");
        }
        if (property == "WindowId") {
            return g_variant_new_int32(0);
        }
        if (property == "IconName") {
            // Looked up in IconThemePath, where the icon is a PNG of that name.
            if (self->iconFile_.empty()) {
                return text("application-x-executable");
            }
            glib::String base(g_path_get_basename(self->iconFile_.c_str()));
            std::string stem = base.get();
            return text(stem.substr(0, stem.rfind('.')));
        }
        if (property == "IconThemePath") {
            return text(self->iconFolder_);
        }
        if (property == "IconPixmap") {
            return self->pixmapValue();
        }
        if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") {
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        }
        if (property == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "",
                                 g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 self->title_.c_str(), "");
        }
        if (property == "ItemIsMenu") {
            // With a menu and no wish to be activated, a click opens the menu.
            return g_variant_new_boolean(!self->clickActivates_ && !self->items_.empty());
        }
        if (property == "Menu") {
            return g_variant_new_object_path(kMenuPath);
        }
        return text("");
    }

    static void onItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The host shows the menu itself (it has it over dbusmenu); scrolling means nothing to
        // the application.
        if (g_strcmp0(method, "Activate") == 0 && self->handlers_.activated) {
            gint32 x = 0;
            gint32 y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            self->handlers_.activated(x, y);
        }
    }

    // The properties of menu entry `id` (0 is the root, entry n the item of index n - 1).
    GVariant* entryProperties(gint32 id, GVariant* names) const {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        auto add = [&](const char* name, GVariant* value) {
            if (wanted(names, name)) {
                g_variant_builder_add(&properties, "{sv}", name, value);
            } else {
                g_variant_unref(g_variant_ref_sink(value));
            }
        };
        if (id == 0) {
            add("children-display", g_variant_new_string("submenu"));
        } else {
            const TrayItem& item = items_[static_cast<size_t>(id - 1)];
            if (item.separator) {
                add("type", g_variant_new_string("separator"));
            } else {
                add("label", g_variant_new_string(menuLabel(item.text).c_str()));
                add("enabled", g_variant_new_boolean(!item.disabled));
                if (item.checked) {
                    add("toggle-type", g_variant_new_string("checkmark"));
                    add("toggle-state", g_variant_new_int32(1));
                }
            }
            add("visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&properties);
    }

    bool isEntry(gint32 id) const { return id >= 0 && static_cast<size_t>(id) <= items_.size(); }

    GVariant* layout(gint32 id, gint32 depth, GVariant* names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0) {
            for (size_t index = 0; index < items_.size(); ++index) {
                g_variant_builder_add(&children, "v",
                                      layout(static_cast<gint32>(index + 1), depth - 1, names));
            }
        }
        return g_variant_new("(i@a{sv}@av)", id, entryProperties(id, names),
                             g_variant_builder_end(&children));
    }

    // A click on entry `id`; false when there is no such entry.
    bool clicked(gint32 id, const gchar* event) {
        if (!isEntry(id)) {
            return false;
        }
        if (id > 0 && g_strcmp0(event, "clicked") == 0) {
            const TrayItem& item = items_[static_cast<size_t>(id - 1)];
            if (!item.separator && !item.disabled && handlers_.clicked) {
                handlers_.clicked(static_cast<size_t>(id - 1));
            }
        }
        return true;
    }

    static void onMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StatusNotifierTray*>(data);
        std::string name = method;
        auto unknown = [&](gint32 id) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS,
                                                  "The menu has no entry %d", id);
        };
        if (name == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = -1;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
            glib::Variant owned(names);
            if (!self->isEntry(parent)) {
                return unknown(parent);
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", self->revision_,
                                          self->layout(parent, depth, names)));
        } else if (name == "GetGroupProperties") {
            GVariant* ids = nullptr;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(@ai@as)", &ids, &names);
            glib::Variant ownedIds(ids);
            glib::Variant ownedNames(names);
            GVariantBuilder found;
            g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
            gsize count = 0;
            const gint32* list =
                static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
            for (gsize i = 0; i < count; ++i) {
                if (self->isEntry(list[i])) {
                    g_variant_builder_add(&found, "(i@a{sv})", list[i],
                                          self->entryProperties(list[i], names));
                }
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&found)));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            const gchar* property = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &property);
            if (!self->isEntry(id)) {
                return unknown(id);
            }
            glib::Variant properties(g_variant_ref_sink(self->entryProperties(id, nullptr)));
            glib::Variant value(g_variant_lookup_value(properties.get(), property, nullptr));
            if (!value) {
                return g_dbus_method_invocation_return_error(
                    invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                    "The entry %d has no property %s", id, property);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
        } else if (name == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            // Answered first: what the click starts must not keep the panel waiting.
            if (!self->isEntry(id)) {
                return unknown(id);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            self->clicked(id, event);
        } else if (name == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            glib::VariantIter owned(events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            std::vector<std::pair<gint32, std::string>> clicks;
            gint32 id = 0;
            const gchar* event = nullptr;
            while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
                if (self->isEntry(id)) {
                    clicks.emplace_back(id, event);
                } else {
                    g_variant_builder_add(&errors, "i", id);
                }
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            for (const auto& [entry, what] : clicks) {
                self->clicked(entry, what.c_str());
            }
        } else if (name == "AboutToShow") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            GVariant* ids = nullptr;
            g_variant_get(parameters, "(@ai)", &ids);
            glib::Variant owned(ids);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gsize count = 0;
            const gint32* list =
                static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
            for (gsize i = 0; i < count; ++i) {
                if (!self->isEntry(list[i])) {
                    g_variant_builder_add(&errors, "i", list[i]);
                }
            }
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                              g_variant_builder_end(&errors)));
        } else {
            g_dbus_method_invocation_return_error(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", method);
        }
    }

    static GVariant* onMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError**, gpointer) {
        std::string property = name;
        if (property == "Version") {
            return g_variant_new_uint32(3);
        }
        if (property == "TextDirection") {
            return g_variant_new_string("ltr");
        }
        if (property == "IconThemePath") {
            return g_variant_new_strv(nullptr, 0);
        }
        return g_variant_new_string("normal");
    }

    // The icon as a PNG file of its own in a folder only this user reads: hosts that take no
    // pixels load icons by name from IconThemePath.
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

    static void dropIcon(const std::string& path) {
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }

    glib::Object<GDBusConnection> bus_;
    std::string busName_;
    guint itemObject_ = 0;
    guint menuObject_ = 0;
    guint watch_ = 0;
    bool watcherSeen_ = false;
    TrayHandlers handlers_;
    std::vector<TrayItem> items_;
    bool clickActivates_ = false;
    guint32 revision_ = 0;
    std::string id_;
    std::string title_;
    std::string iconFolder_;
    std::string iconFile_;
    std::string pixmap_;
    int pixmapWidth_ = 0;
    int pixmapHeight_ = 0;
    unsigned icons_ = 0;
};

} // namespace

std::unique_ptr<Tray> makeGtkTray() {
    return std::make_unique<StatusNotifierTray>();
}

} // namespace os
