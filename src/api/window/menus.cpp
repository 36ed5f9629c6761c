// The menu bar: built whole from the page's description, then handed to the back end.
#include "api/window/window.h"
#include "core/event_dispatch.h"
#include "kit/kit.h"

using json = nlohmann::json;

namespace window {
namespace {

Menu buildMenu(const kit::Objects& items, const std::string& windowId) {
    Menu built;
    built.reserve(items.size());
    for (const json& element : items) {
        auto record = std::make_shared<WindowMenuItem>();
        record->windowId = windowId;
        record->id = kit::optional<std::string>(element, "id", "");
        record->text = kit::optional<std::string>(element, "text", "");
        record->isDisabled = kit::optional<bool>(element, "isDisabled", false);
        record->isChecked = kit::optional<bool>(element, "isChecked", false);
        record->action = kit::optional<std::string>(element, "action", "menuCallback:");
        record->shortcut = kit::optional<std::string>(element, "shortcut", "");
        record->callback = __handleMainMenuItem;
        MenuNode node;
        if (record->text == "-") {
            node.separator = true;
            built.push_back(std::move(node));
            continue;
        }
        node.item = std::move(record);
        if (kit::has(element, "menuItems")) {
            node.hasSubmenu = true;
            node.submenu = buildMenu(kit::get<kit::Objects>(element, "menuItems"), windowId);
        }
        built.push_back(std::move(node));
    }
    return built;
}

} // namespace

Menu __createMenu(const json& menu) {
    return buildMenu(kit::as<kit::Objects>(menu, "menu"), kMainWindowId);
}

void setMainMenu(const json& menu) {
    setMainMenu(mainWindow(), menu);
}

void setMainMenu(Window& window, const json& menu) {
    // Built whole before anything changes: a bad item leaves the menu bar as it was. The records
    // of the menu in force live as long as it does.
    Menu built = buildMenu(kit::as<kit::Objects>(menu, "menu"), window.id);
    window.native().setMainMenu(built);
    window.menu = std::move(built);
}

void __forgetMainMenu() {
    mainWindow().menu.clear();
}

void __handleMainMenuItem(const WindowMenuItem& item) {
    json clicked = {{"id", item.id},
                    {"text", item.text},
                    {"isChecked", item.isChecked},
                    {"isDisabled", item.isDisabled}};
    Window* window = findWindow(item.windowId);
    if (window && !window->isMain()) {
        dispatchFor(*window, "mainMenuItemClicked", std::move(clicked));
    } else {
        events::dispatch("mainMenuItemClicked", std::move(clicked));
    }
}

} // namespace window
