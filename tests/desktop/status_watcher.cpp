#include "status_watcher.h"

#include "support/desktop_session.h"

#include <gio/gio.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testing_support {

namespace {

const char* const kInterface = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

} // namespace

struct StatusWatcher::State {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    std::thread thread;
    std::mutex lock;
    std::vector<Item> items;

    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer data) {
        auto* self = static_cast<State*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // An item names its object path, or its bus name with the usual path.
            Item item{sender, service[0] == '/' ? service : "/StatusNotifierItem"};
            if (service[0] != '/') {
                item.busName = service;
            }
            std::lock_guard<std::mutex> guard(self->lock);
            self->items.push_back(item);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
            return g_variant_new_boolean(TRUE);
        }
        if (g_strcmp0(name, "ProtocolVersion") == 0) {
            return g_variant_new_int32(0);
        }
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        std::lock_guard<std::mutex> guard(self->lock);
        for (const auto& item : self->items) {
            g_variant_builder_add(&names, "s", (item.busName + item.objectPath).c_str());
        }
        return g_variant_builder_end(&names);
    }
};

StatusWatcher::StatusWatcher(const std::string& busAddress) : state_(std::make_unique<State>()) {
    State& state = *state_;
    g_main_context_push_thread_default(state.context);
    GError* error = nullptr;
    state.bus = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!state.bus) {
        g_main_context_pop_thread_default(state.context);
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("no session bus: " + message);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{State::onCall, State::onProperty, nullptr, {}};
    g_dbus_connection_register_object(state.bus, "/StatusNotifierWatcher", node->interfaces[0],
                                      &vtable, &state, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Calls made from the watcher's thread reach the bus before the name is owned.
    GVariant* owned = g_dbus_connection_call_sync(
        state.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_main_context_pop_thread_default(state.context);
    if (!owned) {
        throw std::runtime_error("the watcher's name is taken");
    }
    g_variant_unref(owned);
    state.thread = std::thread([&state] {
        g_main_context_push_thread_default(state.context);
        g_main_loop_run(state.loop);
        g_main_context_pop_thread_default(state.context);
    });
}

StatusWatcher::~StatusWatcher() {
    State& state = *state_;
    g_main_loop_quit(state.loop);
    if (state.thread.joinable()) {
        state.thread.join();
    }
    if (state.bus) {
        g_dbus_connection_close_sync(state.bus, nullptr, nullptr);
        g_object_unref(state.bus);
    }
    g_main_loop_unref(state.loop);
    g_main_context_unref(state.context);
}

std::optional<StatusWatcher::Item> StatusWatcher::waitForItem(std::chrono::milliseconds timeout) {
    std::optional<Item> found;
    waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(state_->lock);
            if (!state_->items.empty()) {
                found = state_->items.front();
            }
            return found.has_value();
        },
        timeout);
    return found;
}

} // namespace testing_support
