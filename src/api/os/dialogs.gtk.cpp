#include "api/os/dialogs.gtk.h"

#include "core/system/glib_ptr.gtk.h"

#include <cctype>
#include <filesystem>
#include <gtk/gtk.h>
#include <system_error>
#include <vector>

namespace os {
namespace {

// The window a dialog belongs to: the application's main window while one is shown.
GtkWindow* parentWindow() {
    glib::List windows(gtk_window_list_toplevels());
    GtkWindow* parent = nullptr;
    for (GList* it = windows.get(); it && !parent; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && !GTK_IS_DIALOG(window) &&
            gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
            parent = window;
        }
    }
    return parent;
}

// "*.png" also matches "photo.PNG", as users of other desktops expect.
std::string anyCase(const std::string& pattern) {
    std::string folded;
    for (char c : pattern) {
        auto letter = static_cast<unsigned char>(c);
        if (std::isalpha(letter)) {
            folded += '[';
            folded += static_cast<char>(std::tolower(letter));
            folded += static_cast<char>(std::toupper(letter));
            folded += ']';
        } else {
            folded += c;
        }
    }
    return folded;
}

// Opens the dialog at `start`: a folder opens there, a file is selected (or named, when saving),
// and a path that does not exist opens its nearest existing folder, a save dialog keeping the
// name.
void startAt(GtkFileChooser* chooser, const FileDialog& dialog) {
    if (dialog.defaultPath.empty()) {
        return;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path start = fs::absolute(dialog.defaultPath, error);
    if (error) {
        return;
    }
    if (fs::is_directory(start, error)) {
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
        return;
    }
    if (fs::exists(start, error) && dialog.kind != FileDialog::folder) {
        gtk_file_chooser_set_filename(chooser, start.c_str());
        return;
    }
    fs::path folder = start.parent_path();
    while (!folder.empty() && !fs::is_directory(folder, error) && folder != folder.root_path()) {
        folder = folder.parent_path();
    }
    if (fs::is_directory(folder, error)) {
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    }
    std::string name = start.filename().string();
    if (dialog.kind == FileDialog::save && !name.empty()) {
        gtk_file_chooser_set_current_name(chooser, name.c_str());
    }
}

struct PendingFiles {
    std::function<void(Chosen)> done;
};

// The dialog's reference, taken when it was made, comes with its answer.
void onFilesChosen(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<PendingFiles> pending(static_cast<PendingFiles*>(data));
    glib::Object<GtkNativeDialog> dialog(native);
    Chosen chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        glib::StringSList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native)));
        for (GSList* file = files.get(); file; file = file->next) {
            chosen.paths.emplace_back(static_cast<char*>(file->data));
        }
    }
    dialog.reset();
    pending->done(std::move(chosen));
}

struct PendingAnswer {
    std::function<void(Answered)> done;
};

// Responses of the buttons that GTK has no response for.
enum { kAbort = 1, kRetry, kIgnore };

void onAnswer(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
    Answer answer = Answer::cancel; // also when the box is closed
    switch (response) {
    case GTK_RESPONSE_OK:
        answer = Answer::ok;
        break;
    case GTK_RESPONSE_YES:
        answer = Answer::yes;
        break;
    case GTK_RESPONSE_NO:
        answer = Answer::no;
        break;
    case kAbort:
        answer = Answer::abort;
        break;
    case kRetry:
        answer = Answer::retry;
        break;
    case kIgnore:
        answer = Answer::ignore;
        break;
    default:
        break;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    pending->done({answer, ""});
}

struct Button {
    const char* label;
    gint response;
};

std::vector<Button> buttonsOf(Buttons set) {
    switch (set) {
    case Buttons::okCancel:
        return {{"_OK", GTK_RESPONSE_OK}, {"_Cancel", GTK_RESPONSE_CANCEL}};
    case Buttons::yesNo:
        return {{"_Yes", GTK_RESPONSE_YES}, {"_No", GTK_RESPONSE_NO}};
    case Buttons::yesNoCancel:
        return {
            {"_Yes", GTK_RESPONSE_YES}, {"_No", GTK_RESPONSE_NO}, {"_Cancel", GTK_RESPONSE_CANCEL}};
    case Buttons::retryCancel:
        return {{"_Retry", kRetry}, {"_Cancel", GTK_RESPONSE_CANCEL}};
    case Buttons::abortRetryIgnore:
        return {{"_Abort", kAbort}, {"_Retry", kRetry}, {"_Ignore", kIgnore}};
    case Buttons::ok:
        break;
    }
    return {{"_OK", GTK_RESPONSE_OK}};
}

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

    void showFileDialog(const FileDialog& dialog, std::function<void(Chosen)> done) override {
        if (!gtk_init_check(nullptr, nullptr)) {
            return done({{}, kNoDisplay});
        }
        GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
        const char* accept = "_Open";
        if (dialog.kind == FileDialog::folder) {
            action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
            accept = "_Select";
        } else if (dialog.kind == FileDialog::save) {
            action = GTK_FILE_CHOOSER_ACTION_SAVE;
            accept = "_Save";
        }
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            dialog.title.c_str(), parentWindow(), action, accept, "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_select_multiple(chooser, dialog.multiple);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, !dialog.forceOverwrite);
        for (const FileFilter& entry : dialog.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, entry.name.c_str());
            for (const std::string& pattern : entry.patterns) {
                gtk_file_filter_add_pattern(filter, anyCase(pattern).c_str());
            }
            gtk_file_chooser_add_filter(chooser, filter);
        }
        startAt(chooser, dialog);
        g_signal_connect(native, "response", G_CALLBACK(onFilesChosen),
                         new PendingFiles{std::move(done)});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    }

    void showMessageBox(const MessageBox& box, std::function<void(Answered)> done) override {
        if (!gtk_init_check(nullptr, nullptr)) {
            return done({Answer::cancel, kNoDisplay});
        }
        GtkMessageType type = GTK_MESSAGE_INFO;
        switch (box.icon) {
        case Icon::info:
            break;
        case Icon::warning:
            type = GTK_MESSAGE_WARNING;
            break;
        case Icon::error:
            type = GTK_MESSAGE_ERROR;
            break;
        case Icon::question:
            type = GTK_MESSAGE_QUESTION;
            break;
        }
        GtkWidget* dialog =
            gtk_message_dialog_new(parentWindow(), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                   GTK_BUTTONS_NONE, "%s", box.content.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
        std::vector<Button> buttons = buttonsOf(box.buttons);
        for (const Button& button : buttons) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), button.label, button.response);
        }
        // Return answers with the first button, Escape cancels.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons.front().response);
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
        g_signal_connect(dialog, "response", G_CALLBACK(onAnswer),
                         new PendingAnswer{std::move(done)});
        gtk_window_present(GTK_WINDOW(dialog));
    }
};

} // namespace

std::unique_ptr<Dialogs> makeGtkDialogs() {
    return std::make_unique<GtkDialogs>();
}

} // namespace os
