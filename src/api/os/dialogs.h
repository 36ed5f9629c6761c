#pragma once

#include <string>

namespace os {

// Main thread. A blocking error box with one OK button when a display is available; without
// one, the title and text go to standard error and it returns at once.
void showFatalMessageBox(const std::string& title, const std::string& text);

} // namespace os
