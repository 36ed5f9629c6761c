#include "api/window/window.gtk.h"

#include "json_read.h"
#include "mainthread.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace window {
namespace {

gboolean drainQueue(gpointer) {
    mainthread::drain();
    return G_SOURCE_REMOVE;
}

class GtkMainWindow : public Backend {
public:
    bool run(const nlohmann::json& options) override {
        if (!gtk_init_check(nullptr, nullptr)) {
            return false;
        }
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_),
                             helpers::member<std::string>(options, "title", "").c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), helpers::member(options, "width", 800),
                                    helpers::member(options, "height", 600));
        GtkWidget* view = webkit_web_view_new();
        if (!view) {
            gtk_widget_destroy(window_);
            window_ = nullptr;
            return false;
        }
        gtk_container_add(GTK_CONTAINER(window_), view);
        g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
        webkit_web_view_load_uri(
            WEBKIT_WEB_VIEW(view),
            helpers::member<std::string>(options, "url", "about:blank").c_str());
        gtk_widget_show_all(window_);

        // From here on the GTK loop serves the main-thread queue. g_idle_add is safe on any
        // thread and always defers to the loop; g_main_context_invoke would run the work at once
        // on a thread that finds the context free (before gtk_main, that can be any caller).
        auto wake = [] { g_idle_add(drainQueue, nullptr); };
        mainthread::setWaker(wake);
        wake();
        gtk_main();
        mainthread::setWaker({});
        return true;
    }

    void setTitle(const std::string& title) override {
        if (window_) {
            gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        }
    }

    std::string getTitle() override {
        const char* title = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
        return title ? title : "";
    }

private:
    static void onDestroy(GtkWidget*, gpointer self) {
        static_cast<GtkMainWindow*>(self)->window_ = nullptr;
        gtk_main_quit();
    }

    GtkWidget* window_ = nullptr;
};

} // namespace

std::unique_ptr<Backend> makeGtkBackend() {
    return std::make_unique<GtkMainWindow>();
}

} // namespace window
