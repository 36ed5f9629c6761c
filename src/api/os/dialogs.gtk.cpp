#include "api/os/dialogs.gtk.h"

#include <gtk/gtk.h>

namespace os {
namespace {

class GtkDialogs : public Dialogs {
public:
    bool showError(const std::string& title, const std::string& text) override {
        // A headless start must never wait for a click that cannot come.
        if (!gtk_init_check(nullptr, nullptr)) {
            return false;
        }
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return true;
    }
};

} // namespace

std::unique_ptr<Dialogs> makeGtkDialogs() {
    return std::make_unique<GtkDialogs>();
}

} // namespace os
