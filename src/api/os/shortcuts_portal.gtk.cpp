#include "api/os/shortcuts_portal.gtk.h"

#include "core/system/glib_ptr.gtk.h"

#include <algorithm>
#include <deque>
#include <gio/gio.h>
#include <map>

namespace os {
namespace {

constexpr const char* kShortcutsPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kShortcutsPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kPortalRequest = "org.freedesktop.portal.Request";
constexpr int kAskTimeoutMs = 2000;

// The portal's form of a trigger: "CTRL+ALT+k".
std::string triggerOf(const Accelerator& accelerator) {
    return std::string(accelerator.control ? "CTRL+" : "") + (accelerator.alt ? "ALT+" : "") +
           (accelerator.shift ? "SHIFT+" : "") + (accelerator.super ? "LOGO+" : "") +
           accelerator.key;
}

// The object a request of this connection's with `token` answers on.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender) {
        if (c == '.') {
            c = '_';
        }
    }
    return std::string(kShortcutsPath) + "/request/" + sender + "/" + token;
}

class PortalShortcuts : public GlobalShortcuts {
public:
    explicit PortalShortcuts(glib::Object<GDBusConnection> bus) : bus_(std::move(bus)) {}

    ~PortalShortcuts() override {
        for (guint subscription : {activated_, deactivated_}) {
            if (subscription) {
                g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
            }
        }
        if (!session_.empty()) {
            g_dbus_connection_call(bus_.get(), kShortcutsPortal, session_.c_str(),
                                   "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        }
    }

    void add(const std::string& id, const std::string& description, const Accelerator& accelerator,
             const Handlers& handlers, Done done) override {
        wanted_[id] = {description, triggerOf(accelerator), handlers};
        waiting_.push_back({id, std::move(done)});
        if (session_.empty()) {
            if (!creating_) {
                createSession();
            }
            return;
        }
        bind();
    }

    // The portal has no way to unbind one shortcut: it stays the desktop's until the session
    // ends, and its presses are no longer reported.
    void remove(const std::string& id) override { wanted_.erase(id); }

private:
    struct Wanted {
        std::string description;
        std::string trigger;
        Handlers handlers;
    };
    struct Waiting {
        std::string id;
        Done done;
    };
    using Answered = void (PortalShortcuts::*)(guint32 response, GVariant* results);
    struct Request {
        PortalShortcuts* self;
        Answered answered;
        guint subscription;
    };

    // Calls `method` as a request, whose Response (the portal may ask the user first) goes to
    // `answered`.
    void request(const char* method, GVariant* parameters, const std::string& token,
                 Answered answered) {
        auto* waiting = new Request{this, answered, 0};
        // Subscribed before the call, so that an answer at once is not missed.
        waiting->subscription = g_dbus_connection_signal_subscribe(
            bus_.get(), kShortcutsPortal, kPortalRequest, "Response",
            requestPath(bus_.get(), token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse,
            waiting, nullptr);
        requests_.push_back(waiting);
        g_dbus_connection_call(bus_.get(), kShortcutsPortal, kShortcutsPath, kShortcutsInterface,
                               method, parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                               -1, nullptr, onCalled, waiting);
    }

    static void onCalled(GObject* bus, GAsyncResult* result, gpointer data) {
        auto* waiting = static_cast<Request*>(data);
        glib::Error error;
        glib::Variant reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
        if (!reply) {
            waiting->self->finish(waiting, 2, nullptr, error.message());
        }
    }

    static void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
        auto* waiting = static_cast<Request*>(data);
        guint32 response = 2;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &response, &results);
        glib::Variant owned(results);
        waiting->self->finish(waiting, response, results, "");
    }

    void finish(Request* waiting, guint32 response, GVariant* results, const std::string& why) {
        auto found = std::find(requests_.begin(), requests_.end(), waiting);
        if (found == requests_.end()) {
            return;
        }
        requests_.erase(found);
        g_dbus_connection_signal_unsubscribe(bus_.get(), waiting->subscription);
        Answered answered = waiting->answered;
        delete waiting;
        why_ = why;
        (this->*answered)(response, results);
    }

    std::string token() { return "corvane" + std::to_string(++tokens_); }

    void createSession() {
        creating_ = true;
        std::string handle = token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(handle.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(token().c_str()));
        request("CreateSession", g_variant_new("(a{sv})", &options), handle,
                &PortalShortcuts::sessionCreated);
    }

    void sessionCreated(guint32 response, GVariant* results) {
        creating_ = false;
        const gchar* session = nullptr;
        if (response == 0 && results) {
            g_variant_lookup(results, "session_handle", "&s", &session);
        }
        if (!session) {
            return failAll(refusal(response, "the portal made no session"));
        }
        session_ = session;
        activated_ = subscribe("Activated");
        deactivated_ = subscribe("Deactivated");
        bind();
    }

    // The session is the signal's first argument, an object path, which a match rule's arg0
    // does not compare: it is compared here.
    guint subscribe(const char* signal) {
        return g_dbus_connection_signal_subscribe(
            bus_.get(), kShortcutsPortal, kShortcutsInterface, signal, kShortcutsPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, onActivation, this, nullptr);
    }

    static void onActivation(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant* parameters, gpointer data) {
        auto* self = static_cast<PortalShortcuts*>(data);
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        if (self->session_ != session) {
            return;
        }
        auto wanted = self->wanted_.find(id);
        if (wanted == self->wanted_.end()) {
            return;
        }
        bool pressed = g_strcmp0(signal, "Activated") == 0;
        auto handler = pressed ? wanted->second.handlers.pressed : wanted->second.handlers.released;
        if (handler) {
            handler(wanted->first);
        }
    }

    // Binds every shortcut wanted so far: the portal keeps what a session was last given.
    void bind() {
        if (waiting_.empty() || binding_) {
            return;
        }
        binding_ = true;
        inFlight_.swap(waiting_);
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& [id, wanted] : wanted_) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "description",
                                  g_variant_new_string(wanted.description.c_str()));
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                  g_variant_new_string(wanted.trigger.c_str()));
            g_variant_builder_add(&shortcuts, "(s@a{sv})", id.c_str(),
                                  g_variant_builder_end(&properties));
        }
        std::string handle = token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(handle.c_str()));
        request("BindShortcuts",
                g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options),
                handle, &PortalShortcuts::shortcutsBound);
    }

    void shortcutsBound(guint32 response, GVariant* results) {
        binding_ = false;
        std::map<std::string, std::string> granted;
        GVariant* shortcuts = nullptr;
        if (response == 0 && results &&
            g_variant_lookup(results, "shortcuts", "@a(sa{sv})", &shortcuts)) {
            glib::Variant owned(shortcuts);
            GVariantIter iter;
            g_variant_iter_init(&iter, shortcuts);
            const gchar* id = nullptr;
            GVariant* properties = nullptr;
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
                glib::Variant ownedProperties(properties);
                const gchar* trigger = "";
                g_variant_lookup(properties, "trigger_description", "&s", &trigger);
                granted[id] = trigger;
            }
        }
        auto answered = std::move(inFlight_);
        inFlight_.clear();
        for (auto& waiting : answered) {
            if (response != 0) {
                wanted_.erase(waiting.id);
                waiting.done({Bound::unavailable, "", refusal(response, "")});
            } else {
                waiting.done({Bound::bound, granted[waiting.id], ""});
            }
        }
        bind();
    }

    std::string refusal(guint32 response, const std::string& otherwise) const {
        if (!why_.empty()) {
            return "the GlobalShortcuts portal failed: " + why_;
        }
        if (response == 1) {
            return "the user did not allow the shortcut";
        }
        return otherwise.empty() ? "the GlobalShortcuts portal refused the shortcut" : otherwise;
    }

    void failAll(const std::string& why) {
        for (auto* list : {&inFlight_, &waiting_}) {
            auto failed = std::move(*list);
            list->clear();
            for (auto& waiting : failed) {
                wanted_.erase(waiting.id);
                waiting.done({Bound::unavailable, "", why});
            }
        }
    }

    glib::Object<GDBusConnection> bus_;
    std::string session_;
    bool creating_ = false;
    bool binding_ = false;
    guint activated_ = 0;
    guint deactivated_ = 0;
    unsigned tokens_ = 0;
    std::string why_;
    std::map<std::string, Wanted> wanted_;
    std::deque<Waiting> waiting_;
    std::deque<Waiting> inFlight_;
    std::vector<Request*> requests_;
};

} // namespace

std::unique_ptr<GlobalShortcuts> makePortalShortcuts() {
    glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) {
        return nullptr;
    }
    // The portal has the interface only where a back end of the desktop's implements it.
    glib::Variant version(g_dbus_connection_call_sync(
        bus.get(), kShortcutsPortal, kShortcutsPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kAskTimeoutMs, nullptr, nullptr));
    if (!version) {
        return nullptr;
    }
    return std::make_unique<PortalShortcuts>(std::move(bus));
}

} // namespace os
