#pragma once

#include "api/window/paint_watchdog.gtk.h"
#include "api/window/window.h"
#include "core/system/glib_ptr.gtk.h"

#include <chrono>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

// The web view engine of window mode: one GTK window holding a vertical box with the menu bar
// (when there is one) above a WebKitGTK web view. Everything here runs on the main thread.
namespace webview {

class Engine {
public:
    Engine() = default;
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Makes the window, unmapped, and its web view; false, with nothing made, when there is no
    // display or no web view. With `related`, the page runs in that view's web process.
    bool create(const window::EngineOptions& options, window::Slots slots,
                WebKitWebView* related = nullptr);
    bool exists() const { return window_ != nullptr; }
    GtkWindow* window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return WEBKIT_WEB_VIEW(view_); }
    GtkBox* box() const { return GTK_BOX(box_); }

    void addUserScript(const std::string& js);
    void setTitle(const std::string& title);
    std::string getTitle() const;
    void extendUserAgent(const std::string& suffix);
    void setSize(const window::SizeOptions& size);
    void navigate(const std::string& url);
    // Under automation, before the WebDriver session asked for the window: showing waits too.
    bool waitingForSession() const { return waitingForSession_; }
    void showWhenAsked(std::function<void()> show) { showWhenAsked_ = std::move(show); }
    void reload();
    // The GTK loop until the window is destroyed; it also serves the main thread's task queue.
    void run();
    void close();
    bool snapshot(const std::string& path);
    void print();

    // Lets the loop run until `done` holds or `timeout` passes. Changes asked of the window
    // manager (maximise, move, ...) take effect some messages later; an unmapped window has no
    // manager to wait for.
    void waitFor(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

private:
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer self);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
    static gboolean onZoomKey(GtkWidget*, GdkEventKey* event, gpointer self);
    struct Download;
    static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data);
    static void onSaveAnswer(GtkDialog* dialog, gint response, gpointer data);
    static void onDownloadData(WebKitDownload* download, guint64, gpointer data);
    static void onDownloadFailed(WebKitDownload*, GError* error, gpointer data);
    static void onDownloadFinished(WebKitDownload* download, gpointer data);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
    static WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer self);
    static void onAutomationClose(WebKitWebView*, gpointer self);
    static void onPageMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
    static gboolean onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                 gpointer self);
    static gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                               gpointer self);
    static void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                   GtkSelectionData* data, guint, guint time, gpointer self);
    void state(int code);
    // Whether `uri` is a page of the application's origins.
    bool isAppPage(const char* uri) const;
    void recover(const std::string& reason);
    static gboolean openLater(gpointer request);

    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* view_ = nullptr;
    glib::Object<WebKitUserContentManager> scripts_;
    window::Slots slots_;
    bool transparent_ = false;
    // The main window's engine: its end ends the loop.
    bool primary_ = true;
    int downloadPolicy_ = window::downloadAsk;
    std::string downloadFolder_;
    gulong downloadsHandler_ = 0;
    std::vector<std::string> appOrigins_;
    // "scheme://host/*" for each host of the application's origins.
    std::vector<std::string> appPatterns_;
    bool inspectorOnStart_ = false;
    // Automation: what the session is told, and what waits for it to ask for the window.
    bool waitingForSession_ = false;
    std::string automationName_;
    std::string automationVersion_;
    std::string pendingUrl_;
    std::function<void()> showWhenAsked_;
    gulong automationHandler_ = 0;
    std::string lastUrl_;
    // Until the page first paints (the main window's): a renderer that ends before, or no paint
    // in time, means the web view cannot draw in this process.
    std::unique_ptr<PaintWatchdog> watchdog_;
    // Recovery of the page after its renderer died.
    std::string recoveringReason_;
    std::vector<gint64> restarts_;
    // Size limits last applied: a call that sets one pair keeps the other.
    GdkGeometry limits_{};
    bool minSet_ = false;
    bool maxSet_ = false;
};

// Takes the entries that only a developer needs (reload, stop, back and forward, the
// inspector) out of a page's context menu.
void removeDevelopmentEntries(WebKitContextMenu* menu);

// The local paths of the file URIs in a text/uri-list; other addresses are left out.
std::vector<std::string> pathsFromUris(const std::vector<std::string>& uris);

// A menu shortcut as a GTK accelerator: GTK's own form ("<Control>q", "F5"), or a single
// character, which means Control with that key, and Shift too for a capital letter (as the
// Command key of other desktops). False when the text is neither.
bool parseShortcut(const std::string& shortcut, guint& key, GdkModifierType& modifiers);

} // namespace webview
