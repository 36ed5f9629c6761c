#include "api/window/paint_watchdog.gtk.h"

#include "core/system/glib_ptr.gtk.h"

namespace webview {
namespace {

constexpr const char* kHandler = "corvaneFirstPaint";

// Two animation frames have been drawn once the second one's callback runs: the first may come
// before anything was composited. In every page's top frame, of any origin, at the start: the
// first page the window shows may be anyone's.
constexpr const char* kScript = R"((function () {
  if (window !== window.top) return;
  requestAnimationFrame(function () {
    requestAnimationFrame(function () {
      try { window.webkit.messageHandlers.corvaneFirstPaint.postMessage(''); } catch (e) {}
    });
  });
})();)";

} // namespace

PaintWatchdog::PaintWatchdog(GtkWidget* window, WebKitWebView* view,
                             WebKitUserContentManager* scripts, std::chrono::seconds deadline,
                             std::function<void(const std::string&)> blank)
    : window_(window), view_(view), scripts_(scripts), deadline_(deadline),
      blank_(std::move(blank)) {
    glib::Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(scripts_, script.get());
    std::string signal = std::string("script-message-received::") + kHandler;
    handlers_[0] = g_signal_connect(scripts_, signal.c_str(), G_CALLBACK(onPainted), this);
    webkit_user_content_manager_register_script_message_handler(scripts_, kHandler);
    handlers_[1] = g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    handlers_[2] = g_signal_connect(window_, "map-event", G_CALLBACK(onMap), this);
    handlers_[3] = g_signal_connect(window_, "unmap-event", G_CALLBACK(onUnmap), this);
    shown_ = gtk_widget_get_mapped(window_);
}

PaintWatchdog::~PaintWatchdog() {
    stopWatching();
    if (report_) {
        g_source_remove(report_);
    }
}

void PaintWatchdog::stopWatching() {
    disarm();
    GObject* owners[] = {G_OBJECT(scripts_), G_OBJECT(view_), G_OBJECT(window_), G_OBJECT(window_)};
    for (size_t i = 0; i < 4; ++i) {
        if (handlers_[i]) {
            g_signal_handler_disconnect(owners[i], handlers_[i]);
            handlers_[i] = 0;
        }
    }
}

bool PaintWatchdog::processEnded(const std::string& reason) {
    if (painted_ || failed_) {
        return failed_;
    }
    // Once may be the page's own doing (or a kill), which a reload mends; a second time, before
    // any page was drawn, the web view is what fails.
    if (++deaths_ < 2) {
        return false;
    }
    fail("its web process ended twice (" + reason + ") before the page was first drawn");
    return true;
}

void PaintWatchdog::onPainted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
    auto* watchdog = static_cast<PaintWatchdog*>(self);
    if (watchdog->failed_) {
        return;
    }
    watchdog->painted_ = true;
    // From here on a renderer that ends is the page's own trouble, which a reload mends.
    watchdog->stopWatching();
}

void PaintWatchdog::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* watchdog = static_cast<PaintWatchdog*>(self);
    if (event == WEBKIT_LOAD_COMMITTED && !watchdog->loaded_) {
        watchdog->loaded_ = true;
        watchdog->arm();
    }
}

gboolean PaintWatchdog::onMap(GtkWidget*, GdkEvent*, gpointer self) {
    auto* watchdog = static_cast<PaintWatchdog*>(self);
    watchdog->shown_ = true;
    watchdog->arm();
    return FALSE;
}

gboolean PaintWatchdog::onUnmap(GtkWidget*, GdkEvent*, gpointer self) {
    auto* watchdog = static_cast<PaintWatchdog*>(self);
    // A hidden or minimised window draws nothing: its time starts again when it is shown.
    watchdog->shown_ = false;
    watchdog->disarm();
    return FALSE;
}

void PaintWatchdog::arm() {
    if (timer_ || !shown_ || !loaded_ || painted_ || failed_ || deadline_.count() == 0) {
        return;
    }
    timer_ = g_timeout_add_seconds(static_cast<guint>(deadline_.count()), onDeadline, this);
}

void PaintWatchdog::disarm() {
    if (timer_) {
        g_source_remove(timer_);
        timer_ = 0;
    }
}

gboolean PaintWatchdog::onDeadline(gpointer self) {
    auto* watchdog = static_cast<PaintWatchdog*>(self);
    watchdog->timer_ = 0;
    auto seconds = watchdog->deadline_.count();
    watchdog->fail("it was not drawn within " + std::to_string(seconds) +
                   (seconds == 1 ? " second" : " seconds") + " of being shown");
    // A web process stuck before its first frame would outlive the window it never drew.
    webkit_web_view_terminate_web_process(watchdog->view_);
    return G_SOURCE_REMOVE;
}

void PaintWatchdog::fail(const std::string& why) {
    failed_ = true;
    why_ = why;
    stopWatching();
    // Told from the loop: what it starts closes the window whose signal is being handled.
    report_ = g_idle_add(onReport, this);
}

gboolean PaintWatchdog::onReport(gpointer self) {
    auto* watchdog = static_cast<PaintWatchdog*>(self);
    watchdog->report_ = 0;
    if (watchdog->blank_) {
        watchdog->blank_(watchdog->why_);
    }
    return G_SOURCE_REMOVE;
}

} // namespace webview
