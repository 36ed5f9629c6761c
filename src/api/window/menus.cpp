// The menu bar: built whole from the page's description, then handed to the back end.
#include "api/window/window.h"
#include "core/event_dispatch.h"
#include "kit/kit.h"

using json = nlohmann::json;

namespace window {
namespace {

// The menu bar in force: its records live as long as it does.
Menu mainMenu;

Menu buildMenu(const kit::Objects& items) {
    Menu built;
    built.reserve(items.size());
    for (const json& element : items) {
        auto record = std::make_shared<WindowMenuItem>();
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
            node.submenu = buildMenu(kit::get<kit::Objects>(element, "menuItems"));
        }
        built.push_back(std::move(node));
    }
    return built;
}

} // namespace

Menu __createMenu(const json& menu) {
    return buildMenu(kit::as<kit::Objects>(menu, "menu"));
}

void setMainMenu(const json& menu) {
    // Built whole before anything changes: a bad item leaves the menu bar as it was.
    Menu built = __createMenu(menu);
    backend().setMainMenu(built);
    mainMenu = std::move(built);
}

void __forgetMainMenu() {
    mainMenu.clear();
}

void __handleMainMenuItem(const WindowMenuItem& item) {
    events::dispatch("mainMenuItemClicked", {{"id", item.id},
                                             {"text", item.text},
                                             {"isChecked", item.isChecked},
                                             {"isDisabled", item.isDisabled}});
}

} // namespace window
