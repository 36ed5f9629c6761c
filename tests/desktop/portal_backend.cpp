#include "portal_backend.h"

#include "support/test_support.h"

#include <filesystem>
#include <gio/gio.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

const char* const kNotificationInterface = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.Notification">
    <method name="AddNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
    <method name="RemoveNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
    </method>
    <signal name="ActionInvoked"><arg type="s"/><arg type="s"/><arg type="s"/><arg type="av"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

const char* const kInterface = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

} // namespace

struct PortalBackend::State {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    std::thread thread;
    std::mutex lock;
    std::string grant;
    std::string session;
    std::optional<std::vector<Asked>> asked;
    std::string appId;
    std::optional<Shown> shown;

    static void onNotification(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (g_strcmp0(method, "AddNotification") == 0) {
            const gchar* app = nullptr;
            const gchar* id = nullptr;
            GVariant* content = nullptr;
            g_variant_get(parameters, "(&s&s@a{sv})", &app, &id, &content);
            Shown shown{id, "", "", "", {}};
            const gchar* text = nullptr;
            if (g_variant_lookup(content, "title", "&s", &text)) {
                shown.title = text;
            }
            if (g_variant_lookup(content, "body", "&s", &text)) {
                shown.body = text;
            }
            if (g_variant_lookup(content, "default-action", "&s", &text)) {
                shown.defaultAction = text;
            }
            GVariantIter* buttons = nullptr;
            if (g_variant_lookup(content, "buttons", "aa{sv}", &buttons)) {
                GVariant* button = nullptr;
                while (g_variant_iter_next(buttons, "@a{sv}", &button)) {
                    const gchar* label = "";
                    const gchar* action = "";
                    g_variant_lookup(button, "label", "&s", &label);
                    g_variant_lookup(button, "action", "&s", &action);
                    shown.buttons.emplace_back(label, action);
                    g_variant_unref(button);
                }
                g_variant_iter_free(buttons);
            }
            g_variant_unref(content);
            std::lock_guard<std::mutex> guard(self->lock);
            self->appId = app;
            self->shown = shown;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer data) {
        auto* self = static_cast<State*>(data);
        std::string name = method;
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        if (name == "CreateSession") {
            const gchar* session = nullptr;
            g_variant_get(parameters, "(o&o&sa{sv})", nullptr, &session, nullptr, nullptr);
            std::lock_guard<std::mutex> guard(self->lock);
            self->session = session;
        } else if (name == "BindShortcuts") {
            GVariantIter* shortcuts = nullptr;
            g_variant_get(parameters, "(ooa(sa{sv})sa{sv})", nullptr, nullptr, &shortcuts, nullptr,
                          nullptr);
            std::vector<Asked> asked;
            GVariantBuilder granted;
            g_variant_builder_init(&granted, G_VARIANT_TYPE("a(sa{sv})"));
            const gchar* id = nullptr;
            GVariant* properties = nullptr;
            while (g_variant_iter_next(shortcuts, "(&s@a{sv})", &id, &properties)) {
                Asked one{id, "", ""};
                const gchar* text = nullptr;
                if (g_variant_lookup(properties, "description", "&s", &text)) {
                    one.description = text;
                }
                if (g_variant_lookup(properties, "preferred_trigger", "&s", &text)) {
                    one.preferredTrigger = text;
                }
                asked.push_back(one);
                GVariantBuilder given;
                g_variant_builder_init(&given, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&given, "{sv}", "description",
                                      g_variant_new_string(one.description.c_str()));
                g_variant_builder_add(&given, "{sv}", "trigger_description",
                                      g_variant_new_string(self->grant.c_str()));
                g_variant_builder_add(&granted, "(s@a{sv})", id, g_variant_builder_end(&given));
                g_variant_unref(properties);
            }
            g_variant_iter_free(shortcuts);
            g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&granted));
            std::lock_guard<std::mutex> guard(self->lock);
            self->asked = asked;
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)));
    }

    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GError**, gpointer) {
        return g_variant_new_uint32(1);
    }
};

PortalBackend::PortalBackend(const std::string& busAddress, std::string grant)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.grant = std::move(grant);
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
    g_dbus_connection_register_object(state.bus, "/org/freedesktop/portal/desktop",
                                      node->interfaces[0], &vtable, &state, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    node = g_dbus_node_info_new_for_xml(kNotificationInterface, nullptr);
    static const GDBusInterfaceVTable notifications{
        State::onNotification, State::onProperty, nullptr, {}};
    g_dbus_connection_register_object(state.bus, "/org/freedesktop/portal/desktop",
                                      node->interfaces[0], &notifications, &state, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        state.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kName, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_main_context_pop_thread_default(state.context);
    if (!owned) {
        throw std::runtime_error("the back end's name is taken");
    }
    g_variant_unref(owned);
    state.thread = std::thread([&state] {
        g_main_context_push_thread_default(state.context);
        g_main_loop_run(state.loop);
        g_main_context_pop_thread_default(state.context);
    });
}

PortalBackend::~PortalBackend() {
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

void PortalBackend::describeIn(const std::string& folder) {
    std::filesystem::create_directories(folder);
    std::string file = folder + "/corvanetest.portal";
    FILE* out = std::fopen(file.c_str(), "w");
    std::fprintf(out,
                 "[portal]\nDBusName=%s\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;"
                 "org.freedesktop.impl.portal.Notification;\nUseIn=corvanetest\n",
                 kName);
    std::fclose(out);
}

std::optional<std::vector<PortalBackend::Asked>>
PortalBackend::waitForBind(std::chrono::milliseconds timeout) {
    std::optional<std::vector<Asked>> found;
    waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(state_->lock);
            found = state_->asked;
            return found.has_value();
        },
        timeout);
    return found;
}

void PortalBackend::activate(const std::string& id, bool pressed) {
    std::string session;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        session = state_->session;
    }
    g_dbus_connection_emit_signal(
        state_->bus, nullptr, "/org/freedesktop/portal/desktop",
        "org.freedesktop.impl.portal.GlobalShortcuts", pressed ? "Activated" : "Deactivated",
        g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), static_cast<guint64>(0),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr);
    g_dbus_connection_flush_sync(state_->bus, nullptr, nullptr);
}

std::optional<PortalBackend::Shown>
PortalBackend::waitForNotification(std::chrono::milliseconds timeout) {
    std::optional<Shown> found;
    waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(state_->lock);
            found = state_->shown;
            return found.has_value();
        },
        timeout);
    return found;
}

void PortalBackend::invoke(const std::string& id, const std::string& action) {
    std::string app;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        app = state_->appId;
    }
    g_dbus_connection_emit_signal(
        state_->bus, nullptr, "/org/freedesktop/portal/desktop",
        "org.freedesktop.impl.portal.Notification", "ActionInvoked",
        g_variant_new("(sss@av)", app.c_str(), id.c_str(), action.c_str(),
                      g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)),
        nullptr);
    g_dbus_connection_flush_sync(state_->bus, nullptr, nullptr);
}

} // namespace testing_support
