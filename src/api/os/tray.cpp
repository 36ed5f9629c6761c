#include "api/os/tray.h"

#include "api/os/os.h"
#include "core/config/settings.h"
#include "core/event_dispatch.h"
#include "core/files/resources.h"
#include "core/log.h"
#include "core/system/mainthread.h"
#include "core/text/text.h"
#include "kit/kit.h"

#include <algorithm>
#include <atomic>
#include <chrono>

using json = nlohmann::json;

namespace os {
namespace {

class NoTray : public Tray {
public:
    Status show(const TrayContent&, const TrayHandlers&) override { return Status::unavailable; }
    void remove() override {}
};

std::unique_ptr<Tray>& installedTray() {
    static std::unique_ptr<Tray> current = std::make_unique<NoTray>();
    return current;
}

// Main thread.
TrayMenuTable menuTable;
// Written on the main thread, read by the clean-up on any thread.
std::atomic<bool> trayInitialized{false};

void clicked(size_t index) {
    if (index < menuTable.size()) {
        controllers::__handleTrayMenuItem(menuTable[index]);
    }
}

// The icon's path in the application's resources: from the root, without "..".
bool isResourcePath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    for (const auto& component : helpers::split(path, '/')) {
        if (component == "..") {
            return false;
        }
    }
    return true;
}

void removeOnMainThread() {
    if (trayInitialized.exchange(false)) {
        tray().remove();
    }
}

} // namespace

void setTray(std::unique_ptr<Tray> next) {
    installedTray() = next ? std::move(next) : std::make_unique<NoTray>();
    trayInitialized = false;
}

Tray& tray() {
    return *installedTray();
}

const TrayMenuTable& menus() {
    return menuTable;
}

void cleanupTray() {
    if (!trayInitialized) {
        return;
    }
    if (mainthread::isMainThread()) {
        return removeOnMainThread();
    }
    // The process is ending, on another thread: the main thread gets a moment to remove the icon.
    // An icon left behind goes away with the process's connection to the desktop in any case.
    mainthread::runSyncFor(removeOnMainThread, std::chrono::seconds(2));
}

namespace controllers {

json setTray(const kit::Call& call) {
    TrayMenuTable next = menuTable;
    if (call.has("menuItems")) {
        auto items = call.array("menuItems");
        if (items.size() > kTrayMenuSize) {
            debug::log(debug::WARNING, "The tray menu shows the first " +
                                           std::to_string(kTrayMenuSize) + " of " +
                                           std::to_string(items.size()) + " items.");
        }
        size_t count = std::min(items.size(), kTrayMenuSize);
        for (size_t i = 0; i < count; ++i) {
            const json& item = items[i];
            if (auto missing = kit::require(item, {"text"})) {
                return *missing;
            }
            next[i].text = kit::get<std::string>(item, "text");
            next[i].id = kit::has(item, "id")
                             ? std::optional<std::string>(kit::get<std::string>(item, "id"))
                             : std::nullopt;
            next[i].disabled = kit::optional(item, "isDisabled", false);
            next[i].checked = kit::optional(item, "isChecked", false);
        }
        if (count < kTrayMenuSize) {
            next[count] = TrayMenu{};
        }
    }

    TrayContent content;
    content.appId = settings::getAppId();
    content.title = settings::getAppName();
    content.clickActivates = call.boolean("clickActivates");
    for (const TrayMenu& entry : next) {
        if (!entry.text) {
            break;
        }
        content.items.push_back({*entry.text, *entry.text == "-", entry.disabled, entry.checked});
    }
    std::string icon;
    std::string iconPath;
    if (call.has("icon")) {
        iconPath = call.string("icon");
        fs::FileReaderResult file;
        file.status = errors::CE_RS_NOPATHE;
        if (isResourcePath(iconPath)) {
            file = resources::getFile(iconPath);
        }
        if (file.status != errors::CE_ST_OK) {
            return kit::failure(errors::CE_OS_INVTRIC,
                                iconPath + " is not a file of the application's resources");
        }
        icon = std::move(file.data);
        content.icon = &icon;
        content.templateIcon = call.boolean("useTemplateIcon");
    }

    switch (tray().show(content, {clicked, controllers::__handleTrayActivate})) {
    case Tray::Status::unavailable:
        return kit::failure(errors::CE_OS_TRAYIER);
    case Tray::Status::noHost:
        debug::log(debug::WARNING, "The tray cannot be shown: no status notifier watcher "
                                   "(org.kde.StatusNotifierWatcher) is on the session bus, so no "
                                   "panel of this desktop shows status items.");
        return kit::failure(errors::CE_OS_TRAYIER);
    case Tray::Status::badIcon:
        return kit::failure(errors::CE_OS_INVTRIC, iconPath + " is not an image");
    case Tray::Status::shown:
        break;
    }
    menuTable = std::move(next);
    trayInitialized = true;
    return kit::success();
}

void __handleTrayMenuItem(const TrayMenu& entry) {
    if (!entry.id) {
        return;
    }
    events::dispatch("trayMenuItemClicked", {{"id", *entry.id},
                                             {"text", entry.text.value_or("")},
                                             {"isChecked", entry.checked},
                                             {"isDisabled", entry.disabled}});
}

void __handleTrayActivate(int x, int y) {
    events::dispatch("trayActivate", {{"x", x}, {"y", y}});
}

} // namespace controllers

} // namespace os
