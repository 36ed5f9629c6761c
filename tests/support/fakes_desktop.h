#pragma once

#include "api/clipboard/clipboard.h"
#include "api/os/dialogs.h"
#include "api/os/notifications.h"
#include "api/os/shortcuts.h"
#include "api/os/theme.h"
#include "api/os/tray.h"
#include "api/storage/secrets.h"
#include "support/fakes.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Recording stand-ins for the desktop's services: dialogs, notifications, the tray and the
// clipboard. Install them with testing_support::Use<Fake>.
namespace testing_support {

// Dialogs that answer as told: a file dialog with `paths` (none: cancelled), a message box with
// `answer`; with `unavailable` set, as a desktop without a display does. With `holdAnswers`,
// the answers wait until answerHeld(), as a user would take time to answer.
class FakeDialogs : public os::Dialogs, public Recorder {
public:
    bool shown = true;
    std::vector<std::string> paths;
    os::Answer answer = os::Answer::ok;
    std::string unavailable;
    bool holdAnswers = false;

    bool showError(const std::string& title, const std::string& text) override;
    void showFileDialog(const os::FileDialog& dialog,
                        std::function<void(os::Chosen)> done) override;
    void showMessageBox(const os::MessageBox& box, std::function<void(os::Answered)> done) override;
    // Answers every held dialog; how many there were.
    size_t answerHeld();

    static FakeDialogs* install();
    static void uninstall();

private:
    void answerOrHold(std::function<void()> answerNow);
    std::mutex heldLock_;
    std::vector<std::function<void()>> held_;
};

// A notification service that takes every notification, or, with `failure` set, none.
class FakeNotifier : public os::Notifier, public Recorder {
public:
    std::optional<std::string> failure;
    // The last notification shown: its `chosen` and `clicked` act as the user would.
    os::Notification last;

    std::optional<std::string> show(const os::Notification& notification) override;

    static FakeNotifier* install();
    static void uninstall();
};

// A status area that shows what it is given (`status` says otherwise). Icons decode when they
// begin with the PNG signature. click() chooses an item as the user would.
class FakeTray : public os::Tray, public Recorder {
public:
    Status status = Status::shown;
    bool shownNow = false;

    Status show(const os::TrayContent& content, const os::TrayHandlers& handlers) override;
    void remove() override;
    void click(size_t index);
    // A click on the icon, as a desktop reports it.
    void activate(int x, int y);

    static FakeTray* install();
    static void uninstall();

private:
    os::TrayHandlers handlers_;
};

// Global shortcuts that bind what they are given, unless `taken` names the accelerator (as
// "<Control>k" writes it). press() and release() act as the keyboard would.
class FakeShortcuts : public os::GlobalShortcuts, public Recorder {
public:
    std::string taken;

    void add(const std::string& id, const std::string& description,
             const os::Accelerator& accelerator, const Handlers& handlers, Done done) override;
    void remove(const std::string& id) override;
    void press(const std::string& id);
    void release(const std::string& id);

    static FakeShortcuts* install();
    static void uninstall();

private:
    Handlers handlers_;
};

// A desktop whose theme is `theme`; change() changes it as the user would.
class FakeThemeSource : public os::ThemeSource, public Recorder {
public:
    std::optional<os::Theme> theme = os::Theme{};

    std::optional<os::Theme> current(std::string& why) override;
    void follow(std::function<void(const os::Theme&)> changed) override;
    void change(const os::Theme& next);

    static FakeThemeSource* install();
    static void uninstall();

private:
    std::function<void(const os::Theme&)> changed_;
};

// A keyring in memory, one per application id; with `unavailable` set, as a desktop without a
// Secret Service.
class FakeKeyring : public storage::Keyring, public Recorder {
public:
    std::string unavailable;
    std::map<std::string, std::string> secrets;

    void store(const storage::SecretItem& item, const std::string& value, Done done) override;
    void lookup(const storage::SecretItem& item, Done done) override;
    void remove(const storage::SecretItem& item, Done done) override;

    static FakeKeyring* install();
    static void uninstall();
};

// A clipboard in memory: each write replaces the whole content. `reachable` false is a desktop
// without a display; `refuses` a clipboard another program keeps.
class FakeClipboard : public clipboard::Backend, public Recorder {
public:
    bool reachable = true;
    bool refuses = false;
    std::optional<std::string> text;
    std::optional<std::string> html;
    std::optional<clipboard::Image> image;

    bool available() override;
    clipboard::Formats formats() override;
    std::optional<std::string> readText() override;
    std::optional<std::string> readHtml() override;
    std::optional<clipboard::Image> readImage() override;
    bool writeText(const std::string& value) override;
    bool writeHtml(const std::string& value) override;
    bool writeImage(const clipboard::Image& value) override;
    bool clear() override;

    static FakeClipboard* install();
    static void uninstall();

private:
    void empty();
};

} // namespace testing_support
