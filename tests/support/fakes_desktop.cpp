#include "support/fakes_desktop.h"

using json = nlohmann::json;

namespace testing_support {
namespace {

const char* iconName(os::Icon icon) {
    switch (icon) {
    case os::Icon::info:
        return "info";
    case os::Icon::warning:
        return "warning";
    case os::Icon::error:
        return "error";
    case os::Icon::question:
        return "question";
    }
    return "?";
}

const char* buttonsName(os::Buttons buttons) {
    switch (buttons) {
    case os::Buttons::ok:
        return "ok";
    case os::Buttons::okCancel:
        return "okCancel";
    case os::Buttons::yesNo:
        return "yesNo";
    case os::Buttons::yesNoCancel:
        return "yesNoCancel";
    case os::Buttons::retryCancel:
        return "retryCancel";
    case os::Buttons::abortRetryIgnore:
        return "abortRetryIgnore";
    }
    return "?";
}

template <typename Fake, typename Service, typename Install>
Fake* installFake(Install install) {
    auto fake = std::make_unique<Fake>();
    Fake* installed = fake.get();
    install(std::unique_ptr<Service>(std::move(fake)));
    return installed;
}

} // namespace

bool FakeDialogs::showError(const std::string& title, const std::string& text) {
    record("showError", {title, text});
    return shown;
}

void FakeDialogs::showFileDialog(const os::FileDialog& dialog,
                                 std::function<void(os::Chosen)> done) {
    static const char* const kinds[] = {"open", "folder", "save"};
    json filters = json::array();
    for (const auto& filter : dialog.filters) {
        filters.push_back({{"name", filter.name}, {"patterns", filter.patterns}});
    }
    record("showFileDialog", {{"kind", kinds[dialog.kind]},
                              {"title", dialog.title},
                              {"defaultPath", dialog.defaultPath},
                              {"filters", filters},
                              {"multiple", dialog.multiple},
                              {"forceOverwrite", dialog.forceOverwrite}});
    answerOrHold([this, done = std::move(done)] { done({paths, unavailable}); });
}

void FakeDialogs::showMessageBox(const os::MessageBox& box,
                                 std::function<void(os::Answered)> done) {
    record("showMessageBox", {{"title", box.title},
                              {"content", box.content},
                              {"icon", iconName(box.icon)},
                              {"buttons", buttonsName(box.buttons)}});
    answerOrHold([this, done = std::move(done)] { done({answer, unavailable}); });
}

void FakeDialogs::answerOrHold(std::function<void()> answerNow) {
    if (!holdAnswers) {
        return answerNow();
    }
    std::lock_guard<std::mutex> guard(heldLock_);
    held_.push_back(std::move(answerNow));
}

size_t FakeDialogs::answerHeld() {
    std::vector<std::function<void()>> answers;
    {
        std::lock_guard<std::mutex> guard(heldLock_);
        answers.swap(held_);
    }
    for (auto& answerNow : answers) {
        answerNow();
    }
    return answers.size();
}

FakeDialogs* FakeDialogs::install() {
    return installFake<FakeDialogs, os::Dialogs>(
        [](std::unique_ptr<os::Dialogs> fake) { os::setDialogs(std::move(fake)); });
}

void FakeDialogs::uninstall() {
    os::setDialogs(nullptr);
}

std::optional<std::string> FakeNotifier::show(const os::Notification& notification) {
    json actions = json::array();
    for (const auto& action : notification.actions) {
        actions.push_back({{"id", action.id}, {"text", action.text}});
    }
    record("show", {{"appName", notification.appName},
                    {"title", notification.title},
                    {"body", notification.body},
                    {"icon", iconName(notification.icon)},
                    {"actions", actions}});
    if (!failure) {
        last = notification;
    }
    return failure;
}

FakeNotifier* FakeNotifier::install() {
    return installFake<FakeNotifier, os::Notifier>(
        [](std::unique_ptr<os::Notifier> fake) { os::setNotifier(std::move(fake)); });
}

void FakeNotifier::uninstall() {
    os::setNotifier(nullptr);
}

os::Tray::Status FakeTray::show(const os::TrayContent& content, const os::TrayHandlers& handlers) {
    json items = json::array();
    for (const auto& item : content.items) {
        items.push_back({{"text", item.text},
                         {"separator", item.separator},
                         {"disabled", item.disabled},
                         {"checked", item.checked}});
    }
    Status answer = status;
    if (answer == Status::shown && content.icon && content.icon->rfind("\x89PNG", 0) != 0) {
        answer = Status::badIcon;
    }
    static const char* const answers[] = {"shown", "unavailable", "noHost", "badIcon"};
    record("show", {{"appId", content.appId},
                    {"items", items},
                    {"icon", content.icon ? json(*content.icon) : json()},
                    {"templateIcon", content.templateIcon},
                    {"title", content.title},
                    {"clickActivates", content.clickActivates},
                    {"answer", answers[static_cast<int>(answer)]}});
    if (answer == Status::shown) {
        handlers_ = handlers;
        shownNow = true;
    }
    return answer;
}

void FakeTray::remove() {
    record("remove");
    shownNow = false;
}

void FakeTray::click(size_t index) {
    if (handlers_.clicked) {
        handlers_.clicked(index);
    }
}

void FakeTray::activate(int x, int y) {
    if (handlers_.activated) {
        handlers_.activated(x, y);
    }
}

FakeTray* FakeTray::install() {
    return installFake<FakeTray, os::Tray>(
        [](std::unique_ptr<os::Tray> fake) { os::setTray(std::move(fake)); });
}

void FakeTray::uninstall() {
    os::setTray(nullptr);
}

bool FakeClipboard::available() {
    return reachable;
}

clipboard::Formats FakeClipboard::formats() {
    record("formats");
    return {image.has_value(), html.has_value(), text.has_value()};
}

std::optional<std::string> FakeClipboard::readText() {
    record("readText");
    return text;
}

std::optional<std::string> FakeClipboard::readHtml() {
    record("readHtml");
    return html;
}

std::optional<clipboard::Image> FakeClipboard::readImage() {
    record("readImage");
    return image;
}

bool FakeClipboard::writeText(const std::string& value) {
    record("writeText", value);
    if (refuses) {
        return false;
    }
    empty();
    text = value;
    return true;
}

bool FakeClipboard::writeHtml(const std::string& value) {
    record("writeHtml", value);
    if (refuses) {
        return false;
    }
    empty();
    html = value;
    return true;
}

bool FakeClipboard::writeImage(const clipboard::Image& value) {
    record("writeImage", {value.width, value.height});
    if (refuses) {
        return false;
    }
    empty();
    image = value;
    return true;
}

bool FakeClipboard::clear() {
    record("clear");
    if (refuses) {
        return false;
    }
    empty();
    return true;
}

void FakeClipboard::empty() {
    text.reset();
    html.reset();
    image.reset();
}

FakeClipboard* FakeClipboard::install() {
    return installFake<FakeClipboard, clipboard::Backend>(
        [](std::unique_ptr<clipboard::Backend> fake) { clipboard::setBackend(std::move(fake)); });
}

void FakeClipboard::uninstall() {
    clipboard::setBackend(nullptr);
}

void FakeShortcuts::add(const std::string& id, const std::string& description,
                        const os::Accelerator& accelerator, const Handlers& handlers, Done done) {
    std::string text = os::__acceleratorText(accelerator);
    record("add", {{"id", id}, {"description", description}, {"accelerator", text}});
    if (text == taken) {
        return done({Bound::taken, "", ""});
    }
    handlers_ = handlers;
    done({Bound::bound, text, ""});
}

void FakeShortcuts::remove(const std::string& id) {
    record("remove", {{"id", id}});
}

void FakeShortcuts::press(const std::string& id) {
    handlers_.pressed(id);
}

void FakeShortcuts::release(const std::string& id) {
    handlers_.released(id);
}

FakeShortcuts* FakeShortcuts::install() {
    return installFake<FakeShortcuts, os::GlobalShortcuts>(
        [](std::unique_ptr<os::GlobalShortcuts> fake) { os::setGlobalShortcuts(std::move(fake)); });
}

void FakeShortcuts::uninstall() {
    os::setGlobalShortcuts(nullptr);
}

std::optional<os::Theme> FakeThemeSource::current(std::string& why) {
    record("current");
    if (!theme) {
        why = "no desktop";
    }
    return theme;
}

void FakeThemeSource::follow(std::function<void(const os::Theme&)> changed) {
    record("follow");
    changed_ = std::move(changed);
}

void FakeThemeSource::change(const os::Theme& next) {
    theme = next;
    if (changed_) {
        changed_(next);
    }
}

FakeThemeSource* FakeThemeSource::install() {
    return installFake<FakeThemeSource, os::ThemeSource>(
        [](std::unique_ptr<os::ThemeSource> fake) { os::setThemeSource(std::move(fake)); });
}

void FakeThemeSource::uninstall() {
    os::setThemeSource(nullptr);
}

void FakeKeyring::store(const storage::SecretItem& item, const std::string& value, Done done) {
    record("store", {{"appId", item.appId}, {"appName", item.appName}, {"key", item.key}});
    if (!unavailable.empty()) {
        return done({storage::SecretResult::unavailable, "", unavailable});
    }
    secrets[item.appId + "/" + item.key] = value;
    done({storage::SecretResult::done, "", ""});
}

void FakeKeyring::lookup(const storage::SecretItem& item, Done done) {
    record("lookup", {{"appId", item.appId}, {"key", item.key}});
    if (!unavailable.empty()) {
        return done({storage::SecretResult::unavailable, "", unavailable});
    }
    auto found = secrets.find(item.appId + "/" + item.key);
    if (found == secrets.end()) {
        return done({storage::SecretResult::notFound, "", ""});
    }
    done({storage::SecretResult::done, found->second, ""});
}

void FakeKeyring::remove(const storage::SecretItem& item, Done done) {
    record("remove", {{"appId", item.appId}, {"key", item.key}});
    if (!unavailable.empty()) {
        return done({storage::SecretResult::unavailable, "", unavailable});
    }
    bool removed = secrets.erase(item.appId + "/" + item.key) > 0;
    done({removed ? storage::SecretResult::done : storage::SecretResult::notFound, "", ""});
}

FakeKeyring* FakeKeyring::install() {
    return installFake<FakeKeyring, storage::Keyring>(
        [](std::unique_ptr<storage::Keyring> fake) { storage::setKeyring(std::move(fake)); });
}

void FakeKeyring::uninstall() {
    storage::setKeyring(nullptr);
}

} // namespace testing_support
