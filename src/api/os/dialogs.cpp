#include "api/os/dialogs.h"

#include "core/text/text.h"
#include "kit/kit.h"
#include "kit/permission.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

using json = nlohmann::json;

namespace os {

const char* const kNoDisplay = "no display is available";

namespace {

class NoDialogs : public Dialogs {
public:
    bool showError(const std::string&, const std::string&) override { return false; }
    void showFileDialog(const FileDialog&, std::function<void(Chosen)> done) override {
        done({{}, kNoDisplay});
    }
    void showMessageBox(const MessageBox&, std::function<void(Answered)> done) override {
        done({Answer::cancel, kNoDisplay});
    }
};

std::unique_ptr<Dialogs>& installedDialogs() {
    static std::unique_ptr<Dialogs> current = std::make_unique<NoDialogs>();
    return current;
}

const std::array<std::pair<const char*, Buttons>, 6> kButtonSets{{
    {"OK", Buttons::ok},
    {"OK_CANCEL", Buttons::okCancel},
    {"YES_NO", Buttons::yesNo},
    {"YES_NO_CANCEL", Buttons::yesNoCancel},
    {"RETRY_CANCEL", Buttons::retryCancel},
    {"ABORT_RETRY_IGNORE", Buttons::abortRetryIgnore},
}};

const char* answerText(Answer answer) {
    switch (answer) {
    case Answer::cancel:
        return "CANCEL";
    case Answer::ok:
        return "OK";
    case Answer::yes:
        return "YES";
    case Answer::no:
        return "NO";
    case Answer::abort:
        return "ABORT";
    case Answer::retry:
        return "RETRY";
    case Answer::ignore:
        break;
    }
    return "IGNORE";
}

FileDialog readFileDialog(const kit::Call& call, FileDialog::Kind kind) {
    FileDialog dialog;
    dialog.kind = kind;
    dialog.title = call.string("title");
    std::string start = call.string("defaultPath");
    dialog.defaultPath = helpers::unNormalizePath(start);
    if (kind != FileDialog::folder) {
        dialog.filters = controllers::__extensionsToVector(call.value("filters"));
    }
    return dialog;
}

// A folder or save dialog's path without trailing line breaks and slashes; a lone "/" stays.
std::string trimmed(std::string path) {
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) {
        path.pop_back();
    }
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

void showFileDialog(const FileDialog& dialog, kit::Reply reply, bool many) {
    dialogs().showFileDialog(dialog, [reply = std::move(reply), many](Chosen chosen) {
        if (!chosen.unavailable.empty()) {
            return reply(kit::failure(errors::CE_OS_UNLTOSD, chosen.unavailable));
        }
        // What the user chose, the page may read and write for the rest of the run.
        for (const std::string& path : chosen.paths) {
            permission::grantChosenPath(path);
        }
        if (many) {
            json paths = json::array();
            for (std::string& path : chosen.paths) {
                paths.push_back(helpers::normalizePath(path));
            }
            return reply(kit::success(std::move(paths)));
        }
        reply(kit::success(chosen.paths.empty() ? "" : trimmed(chosen.paths.front())));
    });
}

} // namespace

void setDialogs(std::unique_ptr<Dialogs> next) {
    installedDialogs() = next ? std::move(next) : std::make_unique<NoDialogs>();
}

Dialogs& dialogs() {
    return *installedDialogs();
}

void showFatalMessageBox(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    dialogs().showError(title, text);
}

std::optional<Icon> __iconFromName(const std::string& name) {
    if (name == "INFO") {
        return Icon::info;
    }
    if (name == "WARNING") {
        return Icon::warning;
    }
    if (name == "ERROR") {
        return Icon::error;
    }
    if (name == "QUESTION") {
        return Icon::question;
    }
    return std::nullopt;
}

namespace controllers {

std::vector<FileFilter> __extensionsToVector(const json& filters) {
    if (filters.is_null()) {
        return {{"All files", {"*"}}};
    }
    std::vector<FileFilter> list;
    for (const json& filter : kit::as<kit::Objects>(filters, "filters")) {
        FileFilter entry{kit::get<std::string>(filter, "name"), {}};
        for (const std::string& extension : kit::optional<kit::Strings>(filter, "extensions", {})) {
            entry.patterns.push_back("*." + extension);
        }
        list.push_back(std::move(entry));
    }
    return list;
}

void showOpenDialog(const kit::Call& call, kit::Reply reply) {
    FileDialog dialog = readFileDialog(call, FileDialog::open);
    dialog.multiple = call.boolean("multiSelections");
    showFileDialog(dialog, std::move(reply), true);
}

void showFolderDialog(const kit::Call& call, kit::Reply reply) {
    showFileDialog(readFileDialog(call, FileDialog::folder), std::move(reply), false);
}

void showSaveDialog(const kit::Call& call, kit::Reply reply) {
    FileDialog dialog = readFileDialog(call, FileDialog::save);
    dialog.forceOverwrite = call.boolean("forceOverwrite");
    showFileDialog(dialog, std::move(reply), false);
}

void showMessageBox(const kit::Call& call, kit::Reply reply) {
    MessageBox box;
    box.title = call.string("title");
    box.content = call.string("content");
    const auto& iconName = call.string("icon");
    const auto& choiceName = call.string("choice");
    auto icon = __iconFromName(iconName);
    const auto* choice = std::find_if(kButtonSets.begin(), kButtonSets.end(),
                                      [&](const auto& set) { return choiceName == set.first; });
    if (!icon || choice == kButtonSets.end()) {
        return reply(kit::failure(errors::CE_OS_INVMSGA, choiceName + "/" + iconName));
    }
    box.icon = *icon;
    box.buttons = choice->second;
    dialogs().showMessageBox(box, [reply = std::move(reply)](Answered answered) {
        if (!answered.unavailable.empty()) {
            return reply(kit::failure(errors::CE_OS_UNLTOSD, answered.unavailable));
        }
        reply(kit::success(answerText(answered.answer)));
    });
}

} // namespace controllers

} // namespace os
