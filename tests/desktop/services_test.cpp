// Notifications and the tray against real desktop services on a session bus of the test's own:
// a notification server (dunst) that shows what it gets, and a status notifier watcher with
// which the tray's item registers, as with a panel. Then the same calls without the services.
#include "desktop_app.h"
#include "images.h"
#include "kit/kit.h"
#include "portal_backend.h"
#include "status_watcher.h"
#include "support/desktop_session.h"

#include <csignal>
#include <gio/gio.h>
#include <gtest/gtest.h>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::DesktopApp;
using testing_support::DesktopSession;
using testing_support::readAll;
using testing_support::runProgram;
using testing_support::waitUntil;

namespace {

// The test's own connection to the session bus.
class Bus {
public:
    explicit Bus(const std::string& address) {
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!bus_) {
            throw std::runtime_error("no session bus");
        }
    }
    ~Bus() {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }

    // The reply of a call, or null.
    GVariant* call(const std::string& name, const std::string& path, const char* interface,
                   const char* method, GVariant* parameters) {
        return g_dbus_connection_call_sync(bus_, name.c_str(), path.c_str(), interface, method,
                                           parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                           nullptr, nullptr);
    }

    json property(const std::string& name, const std::string& path, const char* interface,
                  const char* property) {
        GVariant* reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", interface, property));
        if (!reply) {
            return nullptr;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        json result;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
            result = g_variant_get_string(value, nullptr);
        }
        g_variant_unref(value);
        g_variant_unref(reply);
        return result;
    }

    bool hasOwner(const std::string& name) {
        GVariant* reply =
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", name.c_str()));
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

private:
    GDBusConnection* bus_ = nullptr;
};

// A menu item as the status area gets it over the bus.
struct MenuItem {
    int id = 0;
    std::string label;
    std::string type;
    bool enabled = true;
    int toggleState = -1;
};

std::vector<MenuItem> menuLayout(Bus& bus, const std::string& name, const std::string& path) {
    std::vector<MenuItem> items;
    GVariant* reply = bus.call(name, path, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) {
        return items;
    }
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuItem item;
        GVariant* properties = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &item.id, &properties, nullptr);
        const char* text = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &text)) {
            item.label = text;
        }
        if (g_variant_lookup(properties, "type", "&s", &text)) {
            item.type = text;
        }
        gboolean enabled = TRUE;
        if (g_variant_lookup(properties, "enabled", "b", &enabled)) {
            item.enabled = enabled;
        }
        g_variant_lookup(properties, "toggle-state", "i", &item.toggleState);
        items.push_back(item);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return items;
}

const MenuItem* labelled(const std::vector<MenuItem>& items, const std::string& label) {
    for (const auto& item : items) {
        if (item.label == label) {
            return &item;
        }
    }
    return nullptr;
}

void click(Bus& bus, const std::string& name, const std::string& path, int id) {
    GVariant* reply = bus.call(name, path, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr) << "the menu did not take the click on item " << id;
    g_variant_unref(reply);
}

TEST(DesktopServices, ANotificationReachesTheNotificationService) {
    DesktopSession desktop;
    desktop.startSessionBus();
    std::string record = (desktop.dir().path() / "shown.txt").string();
    desktop.startNotificationService(record);
    DesktopApp app(desktop.env());

    EXPECT_EQ(app.call("os.showNotification",
                       {{"title", "Build done"}, {"content", "4 warnings & <b>0</b> errors"}}),
              kit::success());
    EXPECT_EQ(app.call("os.showNotification",
                       {{"title", "Disk full"}, {"content", "Free some space"}, {"icon", "ERROR"}}),
              kit::success());
    ASSERT_TRUE(waitUntil([&] { return readAll(record).find("Disk full") != std::string::npos; }))
        << readAll(record);
    std::string shown = readAll(record);
    EXPECT_NE(shown.find(std::string(DesktopApp::kAppId) + "\nBuild done\n"), std::string::npos)
        << shown;
    // The server reads markup in bodies: the body is escaped so that it shows as given.
    EXPECT_NE(shown.find("\n4 warnings &amp; &lt;b&gt;0&lt;/b&gt; errors\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Disk full\nFree some space\ndialog-error\n"), std::string::npos) << shown;
}

TEST(DesktopServices, ANotificationsButtonsAndClicksReachThePage) {
    DesktopSession desktop;
    desktop.startSessionBus();
    std::string record = (desktop.dir().path() / "shown.txt").string();
    // The notification server's menu of a notification's buttons picks "Later".
    desktop.startNotificationService(record, "Later");
    DesktopApp app(desktop.env());

    // A click on the notification itself.
    EXPECT_EQ(app.call("os.showNotification",
                       {{"title", "Saved"}, {"content", "notes.md"}, {"id", "saved"}}),
              kit::success());
    ASSERT_TRUE(waitUntil([&] { return readAll(record).find("Saved") != std::string::npos; }));
    EXPECT_EQ(runProgram({"dunstctl", "action"}, desktop.env()).status, 0);
    auto clicked = app.client().nextEvent("notificationClick");
    ASSERT_TRUE(clicked) << "dunstctl action reached no page";
    EXPECT_EQ(*clicked, json({{"id", "saved"}}));

    // One of two buttons, chosen from the server's menu.
    EXPECT_EQ(app.call("os.showNotification", {{"title", "Update ready"},
                                               {"content", "Restart now?"},
                                               {"id", "update"},
                                               {"actions",
                                                {{{"id", "restart"}, {"text", "Restart"}},
                                                 {{"id", "later"}, {"text", "Later"}}}}}),
              kit::success());
    ASSERT_TRUE(
        waitUntil([&] { return readAll(record).find("Update ready") != std::string::npos; }));
    EXPECT_EQ(runProgram({"dunstctl", "context"}, desktop.env()).status, 0);
    auto chosen = app.client().nextEvent("notificationAction");
    ASSERT_TRUE(chosen) << "the button reached no page";
    EXPECT_EQ(*chosen, json({{"id", "update"}, {"action", "later"}}));
}

TEST(DesktopServices, WithoutANotificationServerTheNotificationPortalShowsThem) {
    DesktopSession desktop;
    const std::string& address = desktop.startSessionBus();
    testing_support::PortalBackend backend(address);
    std::string portals = (desktop.dir().path() / "portals").string();
    testing_support::PortalBackend::describeIn(portals);
    desktop.startPortal(portals, "corvanetest");
    DesktopApp app(desktop.env());

    EXPECT_EQ(app.call("os.showNotification", {{"title", "Update ready"},
                                               {"content", "Restart <now>?"},
                                               {"id", "update"},
                                               {"actions",
                                                {{{"id", "restart"}, {"text", "Restart"}},
                                                 {{"id", "later"}, {"text", "Later"}}}}}),
              kit::success());
    auto shown = backend.waitForNotification(10s);
    ASSERT_TRUE(shown) << "the portal's back end got no notification";
    EXPECT_EQ(shown->title, "Update ready");
    EXPECT_EQ(shown->body, "Restart <now>?") << "the portal's body is plain text";
    ASSERT_EQ(shown->buttons.size(), 2u);
    EXPECT_EQ(shown->buttons[1].first, "Later");

    backend.invoke(shown->id, shown->buttons[1].second);
    auto chosen = app.client().nextEvent("notificationAction");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, json({{"id", "update"}, {"action", "later"}}));
    backend.invoke(shown->id, shown->defaultAction);
    auto clicked = app.client().nextEvent("notificationClick");
    ASSERT_TRUE(clicked);
    EXPECT_EQ(*clicked, json({{"id", "update"}}));
}

TEST(DesktopServices, TheTrayIsAStatusItemWhoseMenuReportsChoices) {
    DesktopSession desktop;
    const std::string& address = desktop.startSessionBus();
    testing_support::StatusWatcher watcher(address);
    testing_support::Pixels red{
        2, 2,
        std::string("\xff\x00\x00\xff", 4) + std::string("\xff\x00\x00\xff", 4) +
            std::string("\xff\x00\x00\xff", 4) + std::string("\xff\x00\x00\xff", 4)};
    DesktopApp app(desktop.env(), {{"icons/tray.png", testing_support::encodePng(red)},
                                   {"icons/readme.txt", "not an image"}});

    json menu = {{{"id", "show"}, {"text", "Show"}},
                 {{"text", "-"}},
                 {{"id", "sync"}, {"text", "Sync"}, {"isDisabled", true}},
                 {{"id", "dark"}, {"text", "Dark mode"}, {"isChecked", true}},
                 {{"text", "About"}},
                 {{"id", "quit"}, {"text", "Quit"}}};
    EXPECT_EQ(app.call("os.setTray", {{"menuItems", menu}, {"icon", "/icons/tray.png"}}),
              kit::success());
    auto item = watcher.waitForItem(10s);
    ASSERT_TRUE(item) << "the tray's item did not register";

    // The item as an independent client sees it.
    auto introspected = runProgram({"gdbus", "introspect", "--session", "--dest", item->busName,
                                    "--object-path", item->objectPath},
                                   desktop.env());
    EXPECT_EQ(introspected.status, 0);
    EXPECT_NE(introspected.out.find("interface org.kde.StatusNotifierItem"), std::string::npos)
        << introspected.out;

    Bus bus(address);
    const char* sni = "org.kde.StatusNotifierItem";
    EXPECT_EQ(bus.property(item->busName, item->objectPath, sni, "Id"), DesktopApp::kAppId);
    EXPECT_EQ(bus.property(item->busName, item->objectPath, sni, "Status"), "Active");
    json iconName = bus.property(item->busName, item->objectPath, sni, "IconName");
    ASSERT_TRUE(iconName.is_string());
    json themePath = bus.property(item->busName, item->objectPath, sni, "IconThemePath");
    std::string iconFile = iconName.get<std::string>();
    if (iconFile[0] != '/') {
        iconFile = themePath.get<std::string>() + "/" + iconFile + ".png";
    }
    auto icon = testing_support::decodeImage(readAll(iconFile));
    ASSERT_TRUE(icon) << iconFile;
    EXPECT_EQ(icon->rgba.substr(0, 4), std::string("\xff\x00\x00\xff", 4)) << "the red icon";

    std::string menuPath = bus.property(item->busName, item->objectPath, sni, "Menu");
    auto layout = menuLayout(bus, item->busName, menuPath);
    ASSERT_EQ(layout.size(), 6u);
    EXPECT_EQ(layout[0].label, "Show");
    EXPECT_EQ(layout[1].type, "separator");
    EXPECT_FALSE(layout[2].enabled) << "Sync is disabled";
    EXPECT_EQ(layout[3].toggleState, 1) << "Dark mode is checked";

    // About has no id: nothing is sent for it, and the next event is Quit's.
    click(bus, item->busName, menuPath, labelled(layout, "Show")->id);
    auto shown = app.client().nextEvent("trayMenuItemClicked");
    ASSERT_TRUE(shown);
    EXPECT_EQ(
        *shown,
        json({{"id", "show"}, {"text", "Show"}, {"isChecked", false}, {"isDisabled", false}}));
    click(bus, item->busName, menuPath, labelled(layout, "About")->id);
    click(bus, item->busName, menuPath, labelled(layout, "Dark mode")->id);
    auto dark = app.client().nextEvent("trayMenuItemClicked");
    ASSERT_TRUE(dark);
    EXPECT_EQ(
        *dark,
        json({{"id", "dark"}, {"text", "Dark mode"}, {"isChecked", true}, {"isDisabled", false}}));
    EXPECT_EQ(menuLayout(bus, item->busName, menuPath)[3].toggleState, 1)
        << "choosing a checked item leaves it checked";

    // A new menu replaces the old one; an icon that is not an image changes nothing.
    EXPECT_EQ(app.call("os.setTray", {{"menuItems", {{{"id", "one"}, {"text", "Only one"}}}}}),
              kit::success());
    EXPECT_EQ(app.call("os.setTray", {{"icon", "/icons/readme.txt"}})["error"]["code"],
              "CE_OS_INVTRIC");
    ASSERT_TRUE(waitUntil([&] {
        auto now = menuLayout(bus, item->busName, menuPath);
        return now.size() == 1 && now[0].label == "Only one";
    }));
    click(bus, item->busName, menuPath, menuLayout(bus, item->busName, menuPath)[0].id);
    auto one = app.client().nextEvent("trayMenuItemClicked");
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)["id"], "one");

    // Ending the runtime takes the item off the bus and its icon off the disk.
    app.runtime().signal(SIGTERM);
    EXPECT_EQ(app.runtime().waitExit(20s), 143);
    EXPECT_TRUE(waitUntil([&] { return !bus.hasOwner(item->busName); }));
    EXPECT_FALSE(std::filesystem::exists(iconFile));
}

// app.exit in window mode: the window closes first, and the main thread, back from it, still
// takes the tray's item off the bus and its icon off the disk, rather than the exit giving up
// on it after a while.
TEST(DesktopServices, AnExitFromTheWindowRemovesTheTray) {
    DesktopSession desktop;
    const std::string& address = desktop.startSessionBus();
    testing_support::StatusWatcher watcher(address);
    testing_support::Pixels blue{1, 1, std::string("\x00\x00\xff\xff", 4)};
    DesktopApp app(desktop.env(), {{"icons/tray.png", testing_support::encodePng(blue)},
                                   {"corvane.config.json",
                                    std::string(R"({"applicationId": ")") + DesktopApp::kAppId +
                                        R"(", "defaultMode": "window", "enableServer": true,
                            "enableNativeAPI": true, "exportAuthInfo": true})"}});
    EXPECT_EQ(
        app.call("os.setTray", {{"menuItems", {{{"text", "Quit"}}}}, {"icon", "/icons/tray.png"}}),
        kit::success());
    auto item = watcher.waitForItem(10s);
    ASSERT_TRUE(item) << "the tray's item did not register";
    Bus bus(address);
    const char* sni = "org.kde.StatusNotifierItem";
    json iconName = bus.property(item->busName, item->objectPath, sni, "IconName");
    ASSERT_TRUE(iconName.is_string());
    std::string iconFile = iconName.get<std::string>();
    if (iconFile[0] != '/') {
        iconFile =
            bus.property(item->busName, item->objectPath, sni, "IconThemePath").get<std::string>() +
            "/" + iconFile + ".png";
    }
    ASSERT_TRUE(std::filesystem::exists(iconFile)) << iconFile;

    app.send("app.exit", {{"code", 7}});
    EXPECT_EQ(app.runtime().waitExit(20s), 7) << app.runtime().out();
    EXPECT_FALSE(std::filesystem::exists(iconFile)) << "the tray was left for the process's end";
}

// The pixels of the first icon of an item's IconPixmap, as ARGB bytes; empty when it has none.
std::string firstPixmap(Bus& bus, const std::string& name, const std::string& path, int& width) {
    GVariant* reply = bus.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
    std::string argb;
    if (!reply) {
        return argb;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_n_children(value) > 0) {
        GVariant* first = g_variant_get_child_value(value, 0);
        int height = 0;
        GVariant* bytes = nullptr;
        g_variant_get(first, "(ii@ay)", &width, &height, &bytes);
        gsize size = 0;
        const void* data = g_variant_get_fixed_array(bytes, &size, 1);
        argb.assign(static_cast<const char*>(data), size);
        g_variant_unref(bytes);
        g_variant_unref(first);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return argb;
}

bool itemIsMenu(Bus& bus, const std::string& name, const std::string& path) {
    GVariant* reply = bus.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ItemIsMenu"));
    gboolean menu = FALSE;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        menu = g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    return menu;
}

TEST(DesktopServices, AClickOnTheTrayIconActivatesTheApplication) {
    DesktopSession desktop;
    const std::string& address = desktop.startSessionBus();
    auto watcher = std::make_unique<testing_support::StatusWatcher>(address);
    testing_support::Pixels blue{1, 1, std::string("\x00\x00\xff\x80", 4)};
    DesktopApp app(desktop.env(), {{"icons/tray.png", testing_support::encodePng(blue)}});

    // With a menu, a click opens it, unless the application asks to be activated.
    json menu = {{{"id", "quit"}, {"text", "Quit_now"}}};
    ASSERT_EQ(app.call("os.setTray", {{"menuItems", menu}, {"icon", "/icons/tray.png"}}),
              kit::success());
    auto item = watcher->waitForItem(10s);
    ASSERT_TRUE(item);
    Bus bus(address);
    EXPECT_TRUE(itemIsMenu(bus, item->busName, item->objectPath));
    // The icon's pixels travel with the item too, for panels that load no files.
    int width = 0;
    EXPECT_EQ(firstPixmap(bus, item->busName, item->objectPath, width),
              std::string("\x80\x00\x00\xff", 4));
    EXPECT_EQ(width, 1);
    // "_" is a mnemonic's mark to the panel: the label keeps it as a character.
    std::string menuPath =
        bus.property(item->busName, item->objectPath, "org.kde.StatusNotifierItem", "Menu");
    EXPECT_EQ(menuLayout(bus, item->busName, menuPath)[0].label, "Quit__now");

    ASSERT_EQ(app.call("os.setTray", {{"clickActivates", true}}), kit::success());
    EXPECT_FALSE(itemIsMenu(bus, item->busName, item->objectPath));
    GVariant* done = bus.call(item->busName, item->objectPath, "org.kde.StatusNotifierItem",
                              "Activate", g_variant_new("(ii)", 640, 12));
    ASSERT_NE(done, nullptr) << "the item did not take Activate";
    g_variant_unref(done);
    auto activated = app.client().nextEvent("trayActivate");
    ASSERT_TRUE(activated);
    EXPECT_EQ(*activated, json({{"x", 640}, {"y", 12}}));
    // The menu still answers, from the other button.
    click(bus, item->busName, menuPath, menuLayout(bus, item->busName, menuPath)[0].id);
    auto chosen = app.client().nextEvent("trayMenuItemClicked");
    ASSERT_TRUE(chosen);
    EXPECT_EQ((*chosen)["id"], "quit");

    // A panel that starts again finds the item again.
    watcher.reset();
    watcher = std::make_unique<testing_support::StatusWatcher>(address);
    auto again = watcher->waitForItem(10s);
    ASSERT_TRUE(again) << "the item did not register with the new watcher";
    EXPECT_EQ(again->busName, item->busName);
}

TEST(DesktopServices, WithoutTheServicesEachCallFailsCleanly) {
    DesktopSession desktop;
    desktop.startSessionBus();
    {
        // A session bus but no notification server: the call reports it instead of waiting.
        DesktopApp app(desktop.env());
        EXPECT_EQ(app.call("os.showNotification", {{"title", "t"}, {"content", "c"}}),
                  kit::failure(errors::CE_OS_UNLTOSN, "no notification service is running"));
        // And no panel to show a tray: the call says so rather than put an item nowhere.
        EXPECT_EQ(app.call("os.setTray", {{"menuItems", {{{"text", "A"}}}}}),
                  kit::failure(errors::CE_OS_TRAYIER));
        EXPECT_TRUE(app.runtime().waitForOutput("no status notifier watcher", 10s))
            << app.runtime().out();
    }

    // No display and no session bus at all.
    DesktopApp app({"-DISPLAY", "-WAYLAND_DISPLAY",
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + desktop.dir().str() + "/no-bus"});
    json data = {{"title", "t"}, {"content", "c"}};
    for (const char* method :
         {"os.showOpenDialog", "os.showFolderDialog", "os.showSaveDialog", "os.showMessageBox"}) {
        EXPECT_EQ(app.call(method, data),
                  kit::failure(errors::CE_OS_UNLTOSD, "no display is available"))
            << method;
    }
    EXPECT_EQ(app.call("clipboard.readText"),
              kit::failure(errors::CE_CB_UNLTOAC, "no display is available"));
    EXPECT_EQ(app.call("clipboard.writeText", {{"data", "x"}}),
              kit::failure(errors::CE_CB_UNLTOAC, "no display is available"));
    json notified = app.call("os.showNotification", data);
    EXPECT_EQ(notified["error"]["code"], "CE_OS_UNLTOSN") << notified;
    EXPECT_NE(notified["error"]["message"].get<std::string>().find("no session bus"),
              std::string::npos)
        << notified;
    EXPECT_EQ(app.call("os.setTray", {{"menuItems", {{{"text", "A"}}}}}),
              kit::failure(errors::CE_OS_TRAYIER));
    // Still serving.
    EXPECT_EQ(app.call("debug.log", {{"message", "still here"}})["success"], true);
}

} // namespace
