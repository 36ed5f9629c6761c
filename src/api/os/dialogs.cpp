#include "api/os/dialogs.h"

#include <cstdio>

namespace os {
namespace {

class NoDialogs : public Dialogs {
public:
    bool showError(const std::string&, const std::string&) override { return false; }
};

std::unique_ptr<Dialogs>& installed() {
    static std::unique_ptr<Dialogs> current = std::make_unique<NoDialogs>();
    return current;
}

} // namespace

void setDialogs(std::unique_ptr<Dialogs> next) {
    installed() = next ? std::move(next) : std::make_unique<NoDialogs>();
}

Dialogs& dialogs() {
    return *installed();
}

void showFatalMessageBox(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    dialogs().showError(title, text);
}

} // namespace os
