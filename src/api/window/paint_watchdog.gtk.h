#pragma once

#include <chrono>
#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace webview {

// Watches one web view until its page first paints (its first two animation frames, which the
// page reports to a message handler of its own): a web process that ends twice before, or no
// paint within the deadline while the window is shown and a page is loaded, is reported once
// through `blank`, from the main loop. Main thread.
class PaintWatchdog {
public:
    // A deadline of 0 seconds sets no time limit.
    PaintWatchdog(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* scripts,
                  std::chrono::seconds deadline, std::function<void(const std::string& why)> blank);
    ~PaintWatchdog();
    PaintWatchdog(const PaintWatchdog&) = delete;
    PaintWatchdog& operator=(const PaintWatchdog&) = delete;

    bool painted() const { return painted_; }
    // The web process ended: true when that makes the window blank (then reported); false when
    // the page is to be reloaded as after any renderer's end.
    bool processEnded(const std::string& reason);

private:
    static void onPainted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onMap(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onUnmap(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onDeadline(gpointer self);
    static gboolean onReport(gpointer self);
    void arm();
    void disarm();
    void fail(const std::string& why);
    void stopWatching();

    GtkWidget* window_;
    WebKitWebView* view_;
    WebKitUserContentManager* scripts_;
    std::chrono::seconds deadline_;
    std::function<void(const std::string&)> blank_;
    bool painted_ = false;
    bool failed_ = false;
    bool loaded_ = false;
    bool shown_ = false;
    int deaths_ = 0;
    guint timer_ = 0;
    guint report_ = 0;
    std::string why_;
    gulong handlers_[4] = {};
};

} // namespace webview
