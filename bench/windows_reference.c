// The reference of the windows benchmark: the least a program needs to add a window to a running
// GTK program, a second WebKitGTK web view in a window of its own. It shows the address given as
// its first argument, then reads lines from standard input: "shared URL" adds a window whose view
// shares the first view's web process (webkit_web_view_new_with_related_view), "own URL" one with
// a web process of its own.
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView* first;

static void add(const char* url, gboolean shared) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    GtkWidget* view = shared ? webkit_web_view_new_with_related_view(first) : webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
}

static gboolean onInput(GIOChannel* channel, GIOCondition condition, gpointer data) {
    (void)condition;
    (void)data;
    gchar* line = NULL;
    if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    g_strchomp(line);
    if (strncmp(line, "shared ", 7) == 0) {
        add(line + 7, TRUE);
    } else if (strncmp(line, "own ", 4) == 0) {
        add(line + 4, FALSE);
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
    if (argc < 2 || !gtk_init_check(&argc, &argv)) {
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    first = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(first));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(first, argv[1]);
    gtk_widget_show_all(window);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP, onInput, NULL);
    gtk_main();
    return 0;
}
