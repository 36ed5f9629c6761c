#pragma once

#include <memory>
#include <string>

namespace os {

// The platform's dialogs and message boxes. Every member is called on the main thread.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A blocking error box with one OK button. False, with nothing shown, when no display is
    // available.
    virtual bool showError(const std::string& title, const std::string& text) = 0;
};

// Start-up, main thread (tests: while no call runs). Without one installed, no dialog can be
// shown.
void setDialogs(std::unique_ptr<Dialogs> dialogs);
Dialogs& dialogs();

// Main thread. The title and text go to standard error; then, when a display is available, an
// error box waits for the user. A headless start returns at once.
void showFatalMessageBox(const std::string& title, const std::string& text);

} // namespace os
