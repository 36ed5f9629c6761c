#include "api/window/webview.gtk.h"

#include "mainthread.h"
#include "system.h"

#include <cairo.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace webview {
namespace {

// X11 addresses windows with 16-bit sizes.
constexpr int kLargestSize = 32767;
// A page whose renderer dies this often within a minute is not reloaded again.
constexpr size_t kRestartsPerMinute = 3;

gboolean drainQueue(gpointer) {
    mainthread::drain();
    return G_SOURCE_REMOVE;
}

const char* reasonText(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "memoryLimit";
    default:
        return "terminated";
    }
}

// The snapshot's result, shared with WebKit's callback, which may come after the wait gave up.
struct SnapshotRequest {
    glib::Owned<cairo_surface_t, cairo_surface_destroy> surface;
    bool done = false;
    glib::MainLoop loop{g_main_loop_new(nullptr, FALSE)};
};

void onSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<SnapshotRequest>> request(
        static_cast<std::shared_ptr<SnapshotRequest>*>(data));
    glib::Error error;
    (*request)->surface.reset(
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    (*request)->done = true;
    g_main_loop_quit((*request)->loop.get());
}

gboolean onSnapshotTimeout(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

// Writes the PNG next to `path` first, so that a failed write leaves nothing half-written.
bool writePng(cairo_surface_t* surface, const std::string& path) {
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    // Made like any other new file, not with the temporary file's owner-only mode.
    ::fchmod(fd, 0666 & ~sys::currentUmask());
    ::close(fd);
    if (cairo_surface_write_to_png(surface, temporary.c_str()) != CAIRO_STATUS_SUCCESS ||
        std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

struct PrintRequest {
    glib::Object<WebKitPrintOperation> operation;
    GtkWindow* parent;
};

gboolean runPrintDialog(gpointer data) {
    std::unique_ptr<PrintRequest> request(static_cast<PrintRequest*>(data));
    webkit_print_operation_run_dialog(request->operation.get(), request->parent);
    return G_SOURCE_REMOVE;
}

gboolean tick(gpointer) {
    return G_SOURCE_CONTINUE;
}

} // namespace

Engine::~Engine() {
    if (window_) {
        gtk_widget_destroy(window_);
    }
}

bool Engine::create(const window::EngineOptions& options, window::Slots slots) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return false;
    }
    scripts_.reset(webkit_user_content_manager_new());
    view_ = webkit_web_view_new_with_user_content_manager(scripts_.get());
    if (!view_) {
        scripts_.reset();
        return false;
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    slots_ = std::move(slots);
    transparent_ = options.transparent;
    inspectorOnStart_ = options.debug && options.openInspectorOnStartup;

    if (options.transparent) {
        // Without a compositor the desktop behind does not show through, but the page's own
        // transparent pixels stay transparent to one that runs.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
            gtk_widget_set_visual(window_, visual);
        }
        gtk_widget_set_app_paintable(window_, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view(), &clear);
    }

    WebKitSettings* settings = webkit_web_view_get_settings(view());
    webkit_settings_set_enable_developer_extras(settings, options.debug);
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(box(), view_, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    gtk_widget_show(view_);
    gtk_widget_show(box_);

    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(onFocusIn), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(onFocusOut), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);

    if (options.forwardPageErrors) {
        std::string signal = std::string("script-message-received::") + window::kPageMessageHandler;
        g_signal_connect(scripts_.get(), signal.c_str(), G_CALLBACK(onPageMessage), this);
        webkit_user_content_manager_register_script_message_handler(scripts_.get(),
                                                                    window::kPageMessageHandler);
    }

    if (options.emitDropEvents) {
        // Files dropped anywhere on the page become the drop event instead of a navigation.
        static GtkTargetEntry uriList{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_dest_set(view_, GTK_DEST_DEFAULT_HIGHLIGHT, &uriList, 1, GDK_ACTION_COPY);
        g_signal_connect(view_, "drag-motion", G_CALLBACK(onDragMotion), this);
        g_signal_connect(view_, "drag-drop", G_CALLBACK(onDragDrop), this);
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
    }
    return true;
}

void Engine::addUserScript(const std::string& js) {
    glib::Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(scripts_.get(), script.get());
}

void Engine::setTitle(const std::string& title) {
    gtk_window_set_title(window(), title.c_str());
}

std::string Engine::getTitle() const {
    const char* title = gtk_window_get_title(window());
    return title ? title : "";
}

void Engine::extendUserAgent(const std::string& suffix) {
    WebKitSettings* settings = webkit_web_view_get_settings(view());
    const char* current = webkit_settings_get_user_agent(settings);
    std::string agent = std::string(current ? current : "") + " " + suffix;
    webkit_settings_set_user_agent(settings, agent.c_str());
}

void Engine::setSize(const window::SizeOptions& size) {
    gtk_window_set_resizable(window(), size.resizable);
    if (size.minWidth != -1 || size.minHeight != -1) {
        minSet_ = true;
        limits_.min_width = size.minWidth < 0 ? 1 : size.minWidth;
        limits_.min_height = size.minHeight < 0 ? 1 : size.minHeight;
    }
    if (size.maxWidth != -1 || size.maxHeight != -1) {
        maxSet_ = true;
        limits_.max_width = size.maxWidth < 0 ? kLargestSize : size.maxWidth;
        limits_.max_height = size.maxHeight < 0 ? kLargestSize : size.maxHeight;
    }
    if (minSet_ || maxSet_) {
        GdkGeometry hints = limits_;
        if (!minSet_) {
            hints.min_width = hints.min_height = 1;
        }
        if (!maxSet_) {
            hints.max_width = hints.max_height = kLargestSize;
        }
        gtk_window_set_geometry_hints(window(), nullptr, &hints,
                                      GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    if (size.width == -1 && size.height == -1) {
        return;
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(window(), &width, &height);
    width = size.width > 0 ? size.width : width;
    height = size.height > 0 ? size.height : height;
    if (gtk_widget_get_mapped(window_)) {
        gtk_window_resize(window(), width, height);
    } else {
        gtk_window_set_default_size(window(), width, height);
        gtk_window_resize(window(), width, height);
    }
    // Centred on the display, as a resized window is.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!monitor) {
        monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    }
    if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        gtk_window_move(window(), area.x + (area.width - width) / 2,
                        area.y + (area.height - height) / 2);
    }
    waitFor([&] {
        int w = 0;
        int h = 0;
        gtk_window_get_size(window(), &w, &h);
        return w == width && h == height;
    });
}

void Engine::navigate(const std::string& url) {
    lastUrl_ = url;
    webkit_web_view_load_uri(view(), url.c_str());
}

void Engine::reload() {
    webkit_web_view_reload_bypass_cache(view());
}

void Engine::onPageMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!engine->slots_.pageError || !jsc_value_is_string(value)) {
        return;
    }
    glib::String text(jsc_value_to_string(value));
    engine->slots_.pageError(text ? text.get() : "");
}

void Engine::run() {
    // From here on the GTK loop serves the main-thread queue. g_idle_add is safe on any thread
    // and always defers to the loop; g_main_context_invoke would run the work at once on a
    // thread that finds the context free (before gtk_main, that can be any caller).
    auto wake = [] { g_idle_add(drainQueue, nullptr); };
    mainthread::setWaker(wake);
    wake();
    if (window_) {
        gtk_main();
    }
    mainthread::setWaker({});
}

void Engine::close() {
    if (window_) {
        gtk_widget_destroy(window_);
    }
}

bool Engine::snapshot(const std::string& path) {
    auto request = std::make_shared<SnapshotRequest>();
    webkit_web_view_get_snapshot(view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 transparent_ ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND
                                              : WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, onSnapshot,
                                 new std::shared_ptr<SnapshotRequest>(request));
    if (!request->done) {
        glib::Source timeout(g_timeout_source_new(1000));
        g_source_set_callback(timeout.get(), onSnapshotTimeout, request->loop.get(), nullptr);
        g_source_attach(timeout.get(), nullptr);
        g_main_loop_run(request->loop.get());
        g_source_destroy(timeout.get());
    }
    return request->done && request->surface && writePng(request->surface.get(), path);
}

void Engine::print() {
    // The dialog runs its own loop until it is dismissed: it starts after this call has been
    // answered, and the page keeps being served meanwhile.
    g_idle_add(runPrintDialog,
               new PrintRequest{
                   glib::Object<WebKitPrintOperation>(webkit_print_operation_new(view())),
                   window()});
}

void Engine::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (!window_ || !gtk_widget_get_mapped(window_)) {
        return;
    }
    gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
    guint wakeUp = g_timeout_add(5, tick, nullptr);
    while (window_ && !done() && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(wakeUp);
}

void Engine::state(int code) {
    if (slots_.windowStateChange) {
        slots_.windowStateChange(code);
    }
}

gboolean Engine::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Engine*>(self)->state(window::stateCloseRequested);
    return TRUE;
}

gboolean Engine::onFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Engine*>(self)->state(window::stateFocus);
    return FALSE;
}

gboolean Engine::onFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Engine*>(self)->state(window::stateBlur);
    return FALSE;
}

gboolean Engine::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    auto changed = event->changed_mask;
    auto now = event->new_window_state;
    if (changed & GDK_WINDOW_STATE_FULLSCREEN) {
        engine->state(now & GDK_WINDOW_STATE_FULLSCREEN ? window::stateFullScreenEnter
                                                        : window::stateFullScreenExit);
    }
    if (changed & GDK_WINDOW_STATE_ICONIFIED) {
        engine->state(now & GDK_WINDOW_STATE_ICONIFIED ? window::stateMinimize
                                                       : window::stateRestore);
    }
    if ((changed & GDK_WINDOW_STATE_MAXIMIZED) && (now & GDK_WINDOW_STATE_MAXIMIZED)) {
        engine->state(window::stateMaximize);
    }
    return FALSE;
}

void Engine::onDestroy(GtkWidget*, gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    engine->window_ = nullptr;
    engine->view_ = nullptr;
    engine->box_ = nullptr;
    engine->scripts_.reset();
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

gboolean Engine::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !engine->slots_.handleNewWindow) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) !=
        WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        return FALSE;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && engine->slots_.handleNewWindow(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void Engine::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self) {
    static_cast<Engine*>(self)->recover(reasonText(reason));
}

void Engine::recover(const std::string& reason) {
    const char* current = webkit_web_view_get_uri(view());
    std::string url = current && *current ? current : lastUrl_;
    gint64 now = g_get_monotonic_time();
    while (!restarts_.empty() && now - restarts_.front() > G_USEC_PER_SEC * 60) {
        restarts_.erase(restarts_.begin());
    }
    if (restarts_.size() >= kRestartsPerMinute) {
        // A page that takes its renderer down every time it loads would do so forever.
        if (slots_.rendererRestart) {
            slots_.rendererRestart(reason + "; not reloaded: it ended " +
                                       std::to_string(kRestartsPerMinute) + " times in a minute",
                                   url, false);
        }
        return;
    }
    restarts_.push_back(now);
    recoveringReason_ = reason;
    if (slots_.rendererRestart) {
        slots_.rendererRestart(reason, url, false);
    }
    lastUrl_ = url;
    webkit_web_view_load_uri(view(), url.c_str());
}

void Engine::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    // The inspector opens beside a page that is shown and loaded: opened earlier, it takes the
    // place of a web view that has no window yet.
    if (engine->inspectorOnStart_) {
        engine->inspectorOnStart_ = false;
        webkit_web_inspector_show(webkit_web_view_get_inspector(engine->view()));
    }
    if (engine->recoveringReason_.empty()) {
        return;
    }
    std::string reason = std::move(engine->recoveringReason_);
    engine->recoveringReason_.clear();
    if (engine->slots_.rendererRestart) {
        engine->slots_.rendererRestart(reason, engine->lastUrl_, true);
    }
}

gboolean Engine::onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                              gpointer) {
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean Engine::onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                            gpointer) {
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void Engine::onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                GtkSelectionData* data, guint, guint time, gpointer self) {
    // The page must not also navigate to the dropped file.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    if (glib::Strings list{gtk_selection_data_get_uris(data)}) {
        for (gchar** uri = list.get(); *uri; ++uri) {
            uris.emplace_back(*uri);
        }
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    auto* engine = static_cast<Engine*>(self);
    if (engine->slots_.filesDropped) {
        engine->slots_.filesDropped(pathsFromUris(uris));
    }
}

std::vector<std::string> pathsFromUris(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        glib::String path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
        if (path) {
            paths.emplace_back(path.get());
        }
    }
    return paths;
}

bool parseShortcut(const std::string& shortcut, guint& key, GdkModifierType& modifiers) {
    key = 0;
    modifiers = GdkModifierType(0);
    if (shortcut.empty()) {
        return false;
    }
    gtk_accelerator_parse(shortcut.c_str(), &key, &modifiers);
    if (key != 0 && (shortcut.size() > 1 || modifiers != 0)) {
        return true;
    }
    if (!g_utf8_validate(shortcut.c_str(), static_cast<gssize>(shortcut.size()), nullptr) ||
        g_utf8_strlen(shortcut.c_str(), -1) != 1) {
        return false;
    }
    gunichar character = g_utf8_get_char(shortcut.c_str());
    int mods = GDK_CONTROL_MASK;
    if (g_unichar_isupper(character)) {
        mods |= GDK_SHIFT_MASK;
        character = g_unichar_tolower(character);
    }
    key = gdk_unicode_to_keyval(character);
    modifiers = GdkModifierType(mods);
    return key != 0;
}

} // namespace webview
