#pragma once

#include "kit/method_table.h"

#include <array>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace os {

// One entry of the tray's menu table.
struct TrayMenu {
    std::optional<std::string> id;
    // Null ends the menu; "-" makes a separator.
    std::optional<std::string> text;
    bool disabled = false;
    bool checked = false;
};

// The menu table: the menu is its entries up to the first without text, at most all of them.
constexpr size_t kTrayMenuSize = 50;
using TrayMenuTable = std::array<TrayMenu, kTrayMenuSize>;

// A menu item as the platform shows it.
struct TrayItem {
    std::string text;
    bool separator = false;
    bool disabled = false;
    bool checked = false;
};

struct TrayContent {
    std::string appId;
    // The name the desktop shows for the item (its tooltip and title).
    std::string title;
    std::vector<TrayItem> items;
    // Image bytes in any format the platform reads; null keeps the icon shown so far.
    const std::string* icon = nullptr;
    bool templateIcon = false;
    // A click on the icon activates the application (trayActivate) rather than opening the
    // menu, which then opens with the other button.
    bool clickActivates = false;
};

// What the platform calls back, on the main thread: an item of the menu chosen (its index), and
// the icon activated (a click, at the screen position the desktop reports).
struct TrayHandlers {
    void (*clicked)(size_t index) = nullptr;
    void (*activated)(int x, int y) = nullptr;
};

// The desktop's status area. Every member is called on the main thread.
class Tray {
public:
    // noHost: the desktop has no panel that shows status items (no watcher on the session bus).
    enum class Status { shown, unavailable, noHost, badIcon };
    virtual ~Tray() = default;
    // Shows the icon with its menu, or replaces both. Nothing changes unless it answers shown.
    virtual Status show(const TrayContent& content, const TrayHandlers& handlers) = 0;
    // Removes the icon; nothing when none is shown.
    virtual void remove() = 0;
};

// Start-up, main thread (tests: while no call runs). Without one installed, no tray can be
// shown.
void setTray(std::unique_ptr<Tray> tray);
Tray& tray();

// Main thread: the menu table as the last os.setTray left it.
const TrayMenuTable& menus();

// Any thread: removes the icon (declared in os.h as well).
void cleanupTray();

namespace controllers {
nlohmann::json setTray(const kit::Call& call);
// Main thread: a chosen entry sends trayMenuItemClicked when it has an id.
void __handleTrayMenuItem(const TrayMenu& entry);
// Main thread: the icon was activated; sends trayActivate.
void __handleTrayActivate(int x, int y);
} // namespace controllers

} // namespace os
