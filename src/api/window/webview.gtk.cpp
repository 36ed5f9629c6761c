#include "api/window/webview.gtk.h"

#include "core/system/mainthread.h"
#include "core/system/system.h"

#include <algorithm>
#include <cairo.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// The configuration's names of what a request asks for; empty for a kind this runtime does not
// know, which is denied.
std::vector<std::string> permissionsOf(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) {
            return {"screenCapture"};
        }
        std::vector<std::string> names;
        if (webkit_user_media_permission_is_for_video_device(media)) {
            names.emplace_back("camera");
        }
        if (webkit_user_media_permission_is_for_audio_device(media)) {
            names.emplace_back("microphone");
        }
        return names;
    }
    const std::pair<GType, const char*> kinds[] = {
        {WEBKIT_TYPE_GEOLOCATION_PERMISSION_REQUEST, "geolocation"},
        {WEBKIT_TYPE_NOTIFICATION_PERMISSION_REQUEST, "notifications"},
        {WEBKIT_TYPE_CLIPBOARD_PERMISSION_REQUEST, "clipboardRead"},
        {WEBKIT_TYPE_POINTER_LOCK_PERMISSION_REQUEST, "pointerLock"},
        {WEBKIT_TYPE_DEVICE_INFO_PERMISSION_REQUEST, "deviceInfo"},
        {WEBKIT_TYPE_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST, "mediaKeySystem"},
        {WEBKIT_TYPE_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST, "websiteDataAccess"},
        {WEBKIT_TYPE_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST, "mediaPlugins"},
    };
    for (const auto& [type, name] : kinds) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(request, type)) {
            return {name};
        }
    }
    return {};
}

// A question to the user that is still open: the request waits for the answer.
struct PermissionQuestion {
    glib::Object<WebKitPermissionRequest> request;
    std::vector<std::string> permissions;
    std::function<void(const std::vector<std::string>&, bool)> answered;
};

void onPermissionAnswer(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PermissionQuestion> question(static_cast<PermissionQuestion*>(data));
    bool allowed = response == GTK_RESPONSE_ACCEPT;
    if (allowed) {
        webkit_permission_request_allow(question->request.get());
    } else {
        webkit_permission_request_deny(question->request.get());
    }
    // Closing the box without an answer is no answer to remember.
    if (question->answered &&
        (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT)) {
        question->answered(question->permissions, allowed);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A name for a downloaded file that stays in its folder.
std::string safeFileName(const char* suggested) {
    glib::String base(g_path_get_basename(suggested && *suggested ? suggested : "download"));
    std::string name = base ? base.get() : "";
    if (name.empty() || name == "." || name == ".." || name == "/") {
        return "download";
    }
    return name;
}

// The longest name, in bytes, that a download may have in `folder`: the web view writes it under
// the name followed by this until it is complete.
constexpr std::string_view kPartialSuffix = ".wkdownload";
size_t nameLimit(const std::string& folder) {
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return (limit > 0 ? static_cast<size_t>(limit) : NAME_MAX) - kPartialSuffix.size();
}

// `folder/name`, or `folder/stem (N).ext` with the first N whose file does not exist yet; a name
// longer than the folder's file system takes is shortened rather than failing the download.
std::string unusedPath(const std::string& folder, const std::string& name) {
    size_t limit = nameLimit(folder);
    std::string path = folder + "/" + window::downloadName(name, limit);
    for (int n = 1; g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && n < 10000; ++n) {
        path = folder + "/" + window::downloadName(name, limit, n);
    }
    return path;
}

void setDestination(WebKitDownload* download, const std::string& path) {
    glib::String uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) {
        webkit_download_cancel(download);
        return;
    }
    webkit_download_set_destination(download, uri.get());
}

} // namespace

// One download of this window's page, alive as long as the download.
struct Engine::Download {
    Engine* engine;
    window::DownloadReport report;
    uint64_t reportedAt = 0;

    void send() {
        if (engine->slots_.download) {
            engine->slots_.download(report);
        }
    }
};

Engine::~Engine() {
    if (downloadsHandler_) {
        g_signal_handler_disconnect(webkit_web_context_get_default(), downloadsHandler_);
        downloadsHandler_ = 0;
    }
    if (automationHandler_) {
        g_signal_handler_disconnect(webkit_web_context_get_default(), automationHandler_);
        automationHandler_ = 0;
    }
    if (window_) {
        gtk_widget_destroy(window_);
    }
}

bool Engine::create(const window::EngineOptions& options, window::Slots slots,
                    WebKitWebView* related) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return false;
    }
    scripts_.reset(webkit_user_content_manager_new());
    if (options.automation) {
        // A session controls only a web view made for it, and only in a context that allows
        // automation; the driver that started the runtime connects to that context.
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_set_automation_allowed(context, TRUE);
        automationName_ = options.automationName;
        automationVersion_ = options.automationVersion;
        automationHandler_ =
            g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), this);
        waitingForSession_ = true;
        view_ =
            GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", scripts_.get(),
                                    "is-controlled-by-automation", TRUE, nullptr));
        // The session closes its browsing context when it ends: the application ends with it,
        // as when its window is closed.
        g_signal_connect(view_, "close", G_CALLBACK(onAutomationClose), this);
    } else {
        // A related view shares the web process; its scripts and settings stay this window's
        // own.
        view_ = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", scripts_.get(), nullptr))
                        : webkit_web_view_new_with_user_content_manager(scripts_.get());
    }
    if (!view_) {
        scripts_.reset();
        return false;
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    slots_ = std::move(slots);
    transparent_ = options.transparent;
    primary_ = options.primary;
    appOrigins_ = options.appOrigins;
    for (const auto& origin : options.appOrigins) {
        // Patterns name no port: any port of the application's hosts matches, and the scripts
        // check the whole origin themselves.
        size_t host = origin.find("://") + 3;
        size_t port = origin.find(':', host);
        std::string pattern = origin.substr(0, port) + "/*";
        if (std::find(appPatterns_.begin(), appPatterns_.end(), pattern) == appPatterns_.end()) {
            appPatterns_.push_back(pattern);
        }
    }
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
    g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    if (options.watchFirstPaint && slots_.blank) {
        watchdog_ = std::make_unique<PaintWatchdog>(window_, view(), scripts_.get(),
                                                    std::chrono::seconds(options.firstPaintTimeout),
                                                    slots_.blank);
    }
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(onPermissionRequest), this);
    if (!options.developmentMenu) {
        g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    }
    if (options.zoomKeys) {
        g_signal_connect(window_, "key-press-event", G_CALLBACK(onZoomKey), this);
    }
    downloadPolicy_ = options.downloadPolicy;
    downloadFolder_ = options.downloadFolder;
    downloadsHandler_ = g_signal_connect(webkit_web_view_get_context(view()), "download-started",
                                         G_CALLBACK(onDownloadStarted), this);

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
    // The web process matches the address of each new document, redirects followed, against
    // the list: a page of another host, a data:, blob: or about: page never runs the script,
    // whatever navigated there.
    std::vector<const gchar*> allowed;
    for (const auto& pattern : appPatterns_) {
        allowed.push_back(pattern.c_str());
    }
    allowed.push_back(nullptr);
    glib::Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               appPatterns_.empty() ? nullptr : allowed.data(), nullptr));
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
    if (waitingForSession_) {
        pendingUrl_ = url;
        return;
    }
    webkit_web_view_load_uri(view(), url.c_str());
}

void Engine::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    // The driver matches what the client asked for (browserName, browserVersion) against this.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, engine->automationName_.c_str());
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
    std::sscanf(engine->automationVersion_.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), self);
}

void Engine::onAutomationClose(WebKitWebView*, gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    if (engine->window_) {
        gtk_widget_destroy(engine->window_);
    }
}

// The session's browsing context is the application's own window: its page loads now, with the
// globals and scripts every page of the window gets, and the window shows.
WebKitWebView* Engine::onCreateWebView(WebKitAutomationSession*, gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    if (engine->waitingForSession_) {
        engine->waitingForSession_ = false;
        if (!engine->pendingUrl_.empty()) {
            webkit_web_view_load_uri(engine->view(), engine->pendingUrl_.c_str());
        }
        if (auto show = std::exchange(engine->showWhenAsked_, nullptr)) {
            show();
        }
    }
    return engine->view();
}

void Engine::reload() {
    webkit_web_view_reload_bypass_cache(view());
}

void Engine::onPageMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Any page may post to the handler; only the application's reach the log.
    if (!engine->slots_.pageError || !jsc_value_is_string(value) ||
        !engine->isAppPage(webkit_web_view_get_uri(engine->view()))) {
        return;
    }
    glib::String text(jsc_value_to_string(value));
    engine->slots_.pageError(text ? text.get() : "");
}

bool Engine::isAppPage(const char* uri) const {
    if (appOrigins_.empty()) {
        return true;
    }
    std::string address = uri ? uri : "";
    for (const auto& origin : appOrigins_) {
        if (address.compare(0, origin.size(), origin) == 0 &&
            (address.size() == origin.size() || address[origin.size()] == '/')) {
            return true;
        }
    }
    return false;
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
    g_idle_add(runPrintDialog, new PrintRequest{glib::Object<WebKitPrintOperation>(
                                                    webkit_print_operation_new(view())),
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
    // Its window and web view are still there to let go of.
    engine->watchdog_.reset();
    engine->window_ = nullptr;
    engine->view_ = nullptr;
    engine->box_ = nullptr;
    engine->scripts_.reset();
    if (engine->downloadsHandler_) {
        g_signal_handler_disconnect(webkit_web_context_get_default(), engine->downloadsHandler_);
        engine->downloadsHandler_ = 0;
    }
    // Another window closes alone.
    if (engine->primary_ && gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

gboolean Engine::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    if (engine->slots_.frameChanged && engine->window_) {
        window::Frame frame;
        gtk_window_get_position(engine->window(), &frame.x, &frame.y);
        gtk_window_get_size(engine->window(), &frame.width, &frame.height);
        engine->slots_.frameChanged(frame);
    }
    return FALSE;
}

namespace {

struct OpenRequest {
    std::function<bool(const std::string&)> open;
    std::string url;
};

} // namespace

gboolean Engine::openLater(gpointer data) {
    std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(data));
    request->open(request->url);
    return G_SOURCE_REMOVE;
}

gboolean Engine::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Decided on the page that arrived, redirects followed, and for the main frame only:
        // the application's own frames of other origins stay where they are.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri =
            webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
        if (uri && engine->slots_.handleNavigation &&
            webkit_response_policy_decision_is_main_frame_main_resource(response) &&
            engine->slots_.handleNavigation(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // What the view cannot show, or what its server says to save, is a download.
        // data: and blob: answers have no headers.
        SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(
            webkit_response_policy_decision_get_response(response));
        const char* disposition =
            headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
        if (!webkit_response_policy_decision_is_mime_type_supported(response) ||
            (disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (engine->slots_.openWindow) {
        // The window opens once this decision is made, outside the web view's signal.
        const char* wanted =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (wanted && *wanted) {
            g_idle_add(openLater, new OpenRequest{engine->slots_.openWindow, wanted});
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!engine->slots_.handleNewWindow) {
        return FALSE;
    }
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

gboolean Engine::onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                     gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    std::vector<std::string> permissions = permissionsOf(request);
    const char* uri = webkit_web_view_get_uri(view);
    int answer = permissions.empty() || !engine->slots_.decidePermission
                     ? window::permissionDeny
                     : engine->slots_.decidePermission(permissions, uri ? uri : "");
    if (answer == window::permissionAllow) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    if (answer != window::permissionAsk) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    std::string wants;
    for (const auto& name : permissions) {
        auto described = window::permissionNames().find(name);
        wants += (wants.empty() ? "" : " and ") +
                 (described != window::permissionNames().end() ? described->second : name);
    }
    std::string title = engine->getTitle();
    GtkWidget* dialog = gtk_message_dialog_new(
        engine->window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s wants to %s.", title.c_str(), wants.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), (title + ": permission").c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow",
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    g_object_ref(request);
    auto* question = new PermissionQuestion{glib::Object<WebKitPermissionRequest>(request),
                                            permissions, engine->slots_.permissionAnswered};
    g_signal_connect(dialog, "response", G_CALLBACK(onPermissionAnswer), question);
    gtk_widget_show(dialog);
    return TRUE;
}

gboolean Engine::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                               WebKitHitTestResult*, gpointer) {
    removeDevelopmentEntries(menu);
    return FALSE;
}

gboolean Engine::onZoomKey(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    GdkModifierType modifiers =
        GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
    if (!engine->view_ || (modifiers & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) {
        return FALSE;
    }
    constexpr double kStep = 1.1;
    double zoom = webkit_web_view_get_zoom_level(engine->view());
    switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        zoom = std::min(zoom * kStep, 5.0);
        break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
        zoom = std::max(zoom / kStep, 0.25);
        break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        zoom = 1;
        break;
    default:
        return FALSE;
    }
    webkit_web_view_set_zoom_level(engine->view(), zoom);
    return TRUE;
}

void Engine::onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    // The context is the process's; a download that names no view yet is the main window's.
    WebKitWebView* from = webkit_download_get_web_view(download);
    if (from ? from != engine->view() : !engine->primary_) {
        return;
    }
    auto* watch = new Download{engine, {}, 0};
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    watch->report.url = uri ? uri : "";
    g_object_set_data_full(G_OBJECT(download), "corvane-download", watch,
                           [](gpointer data) { delete static_cast<Download*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), watch);
    g_signal_connect(download, "received-data", G_CALLBACK(onDownloadData), watch);
    g_signal_connect(download, "failed", G_CALLBACK(onDownloadFailed), watch);
    g_signal_connect(download, "finished", G_CALLBACK(onDownloadFinished), watch);
}

gboolean Engine::onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* watch = static_cast<Download*>(data);
    Engine* engine = watch->engine;
    std::string name = safeFileName(suggested);
    if (engine->downloadPolicy_ == window::downloadDeny || !engine->window_) {
        webkit_download_cancel(download);
        return TRUE;
    }
    if (engine->downloadPolicy_ == window::downloadFolder) {
        g_mkdir_with_parents(engine->downloadFolder_.c_str(), 0755);
        // A file that appears there meanwhile makes the download fail rather than be replaced.
        setDestination(download, unusedPath(engine->downloadFolder_, name));
        return TRUE;
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "Save File", engine->window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    size_t limit = NAME_MAX - kPartialSuffix.size();
    if (g_file_test(engine->downloadFolder_.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, engine->downloadFolder_.c_str());
        limit = nameLimit(engine->downloadFolder_);
    }
    gtk_file_chooser_set_current_name(chooser, window::downloadName(name, limit).c_str());
    g_object_ref(download);
    g_signal_connect(dialog, "response", G_CALLBACK(onSaveAnswer), download);
    gtk_widget_show(dialog);
    return TRUE;
}

void Engine::onSaveAnswer(GtkDialog* dialog, gint response, gpointer data) {
    glib::Object<WebKitDownload> download(static_cast<WebKitDownload*>(data));
    glib::String path(response == GTK_RESPONSE_ACCEPT
                          ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                          : nullptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (!path) {
        webkit_download_cancel(download.get());
        return;
    }
    // The dialog asked before an existing file was chosen.
    webkit_download_set_allow_overwrite(download.get(), TRUE);
    setDestination(download.get(), path.get());
}

void Engine::onDownloadData(WebKitDownload* download, guint64, gpointer data) {
    auto* watch = static_cast<Download*>(data);
    auto& report = watch->report;
    report.received = webkit_download_get_received_data_length(download);
    WebKitURIResponse* response = webkit_download_get_response(download);
    report.total = response ? webkit_uri_response_get_content_length(response) : 0;
    if (report.path.empty()) {
        const char* destination = webkit_download_get_destination(download);
        glib::String path(destination ? g_filename_from_uri(destination, nullptr, nullptr)
                                      : nullptr);
        report.path = path ? path.get() : "";
    }
    // About a hundred reports for a large file, and one per 64 KiB at most for a small one.
    uint64_t step = std::max<uint64_t>(64 * 1024, report.total / 100);
    if (watch->reportedAt == 0 || report.received - watch->reportedAt >= step ||
        report.received == report.total) {
        watch->reportedAt = report.received;
        report.state = "progress";
        watch->send();
    }
}

void Engine::onDownloadFailed(WebKitDownload*, GError* error, gpointer data) {
    auto* watch = static_cast<Download*>(data);
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        watch->report.state = "cancelled";
    } else {
        watch->report.state = "failed";
        watch->report.error = error && error->message ? error->message : "failed";
    }
}

void Engine::onDownloadFinished(WebKitDownload* download, gpointer data) {
    auto* watch = static_cast<Download*>(data);
    const char* destination = webkit_download_get_destination(download);
    glib::String path(destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr);
    if (path) {
        watch->report.path = path.get();
    }
    if (watch->report.state.empty() || watch->report.state == "progress") {
        watch->report.state = "completed";
    }
    if (watch->report.state != "completed") {
        watch->report.path.clear();
    }
    watch->send();
}

void Engine::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self) {
    auto* engine = static_cast<Engine*>(self);
    // Before the first paint the web view itself is in doubt, not the page: no reload.
    if (engine->watchdog_ && engine->watchdog_->processEnded(reasonText(reason))) {
        return;
    }
    engine->recover(reasonText(reason));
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

void removeDevelopmentEntries(WebKitContextMenu* menu) {
    const WebKitContextMenuAction development[] = {
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD};
    std::vector<WebKitContextMenuItem*> unwanted;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
        if (std::find(std::begin(development), std::end(development), action) !=
            std::end(development)) {
            unwanted.push_back(entry);
        }
    }
    for (WebKitContextMenuItem* entry : unwanted) {
        webkit_context_menu_remove(menu, entry);
    }
    // A separator left first or last separates nothing.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (guint at : {0u, webkit_context_menu_get_n_items(menu) - 1}) {
            WebKitContextMenuItem* edge = webkit_context_menu_get_item_at_position(menu, at);
            if (edge && webkit_context_menu_item_is_separator(edge)) {
                webkit_context_menu_remove(menu, edge);
                trimmed = true;
                break;
            }
        }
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
