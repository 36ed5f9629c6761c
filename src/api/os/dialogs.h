#pragma once

#include "kit/method_table.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace os {

enum class Icon { info, warning, error, question };
// The button sets of a message box, and the answers.
enum class Buttons { ok, okCancel, yesNo, yesNoCancel, retryCancel, abortRetryIgnore };
enum class Answer { cancel, ok, yes, no, abort, retry, ignore };

// One entry of a file dialog's filter list: its name and its patterns ("*.png").
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
};

struct FileDialog {
    enum Kind { open, folder, save };
    Kind kind = open;
    std::string title;
    // A file or folder to start at; it need not exist.
    std::string defaultPath;
    std::vector<FileFilter> filters;
    bool multiple = false;       // open: more than one file may be chosen
    bool forceOverwrite = false; // save: no question when the file exists
};

struct MessageBox {
    std::string title;
    std::string content;
    Icon icon = Icon::info;
    Buttons buttons = Buttons::ok;
};

// The answer of a dialog: what the user chose, or, when no dialog could be shown,
// `unavailable` says why.
struct Chosen {
    std::vector<std::string> paths; // empty: cancelled
    std::string unavailable;
};
struct Answered {
    Answer answer = Answer::cancel;
    std::string unavailable;
};

// The platform's dialogs and message boxes. Every member is called on the main thread.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A blocking error box with one OK button. False, with nothing shown, when no display is
    // available.
    virtual bool showError(const std::string& title, const std::string& text) = 0;
    // Shows the dialog and returns at once; `done` is called once, on the main thread, when the
    // user answers (at once when no dialog can be shown). Several may be open together.
    virtual void showFileDialog(const FileDialog& dialog, std::function<void(Chosen)> done) = 0;
    virtual void showMessageBox(const MessageBox& box, std::function<void(Answered)> done) = 0;
};

// Start-up, main thread (tests: while no call runs). Without one installed, no dialog can be
// shown.
void setDialogs(std::unique_ptr<Dialogs> dialogs);
Dialogs& dialogs();

// Main thread. The title and text go to standard error; then, when a display is available, an
// error box waits for the user. A headless start returns at once.
void showFatalMessageBox(const std::string& title, const std::string& text);

std::optional<Icon> __iconFromName(const std::string& name);

// What a desktop without a display, or the build for servers, answers.
extern const char* const kNoDisplay;

namespace controllers {
// Each answers when the user does (see kit::Reply).
void showOpenDialog(const kit::Call& call, std::function<void(nlohmann::json)> reply);
void showFolderDialog(const kit::Call& call, std::function<void(nlohmann::json)> reply);
void showSaveDialog(const kit::Call& call, std::function<void(nlohmann::json)> reply);
void showMessageBox(const kit::Call& call, std::function<void(nlohmann::json)> reply);

// The filter list of a dialog: {name, extensions} objects become {name, "*.ext" patterns};
// absent, the one filter "All files" with "*".
std::vector<FileFilter> __extensionsToVector(const nlohmann::json& filters);
} // namespace controllers

} // namespace os
