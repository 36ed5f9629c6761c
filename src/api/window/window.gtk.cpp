#include "api/window/window.h"

#include "mainthread.h"

#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace window {
namespace {

template <typename T>
T member(const nlohmann::json& options, const char* key, T fallback) {
    auto it = options.find(key);
    if (it == options.end()) {
        return fallback;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        return it->is_string() ? it->template get<std::string>() : fallback;
    } else {
        return it->is_number_integer() ? it->template get<T>() : fallback;
    }
}

gboolean drainQueue(gpointer) {
    mainthread::drain();
    return G_SOURCE_REMOVE;
}

} // namespace

bool init(const nlohmann::json& options) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return false;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), member<std::string>(options, "title", "").c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), member(options, "width", 800),
                                member(options, "height", 600));
    GtkWidget* view = webkit_web_view_new();
    if (!view) {
        gtk_widget_destroy(window);
        return false;
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                             member<std::string>(options, "url", "about:blank").c_str());
    gtk_widget_show_all(window);

    // From here on the GTK loop serves the main-thread queue. g_idle_add is safe on any thread
    // and always defers to the loop; g_main_context_invoke would run the work at once on a
    // thread that finds the context free (before gtk_main, that can be any caller).
    auto wake = [] { g_idle_add(drainQueue, nullptr); };
    mainthread::setWaker(wake);
    wake();
    gtk_main();
    mainthread::setWaker({});
    return true;
}

} // namespace window
