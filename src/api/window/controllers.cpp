// The window's native methods and their table: every one runs on the main thread.
#include "api/window/window.h"
#include "core/errors.h"
#include "core/event_dispatch.h"
#include "core/log.h"
#include "kit/kit.h"

#include <algorithm>
#include <limits>
#include <optional>

using json = nlohmann::json;

namespace window {

namespace {

// The window a call acts on: `windowId` when given, else the window whose page made the call,
// else (an extension, a page in a browser, a local program) the main window. A caller whose
// methods do not include the whole window module acts on its own window only. No window, and
// the answer, when the call cannot act on the window it names.
struct Target {
    Window* window = nullptr;
    json refused;
    explicit operator bool() const { return window != nullptr; }
    Window* operator->() const { return window; }
    Window& operator*() const { return *window; }
};

Target target(const json& input) {
    const kit::Caller& caller = kit::caller();
    std::string own = caller.windowId.empty() ? kMainWindowId : caller.windowId;
    std::string id = input.is_object() && kit::has(input, "windowId")
                         ? kit::get<std::string>(input, "windowId")
                         : own;
    Window* window = findWindow(id);
    // The main window answers as it always has, also before it is made.
    if (!window || (!window->isMain() && !window->open)) {
        return {nullptr, kit::failure(errors::CE_WI_NOWINID, id)};
    }
    if (id != own && !caller.mayActOnEveryWindow) {
        debug::log(debug::WARNING,
                   "The native call " + caller.method + " on the window " + id +
                       " was refused: the methods of " +
                       (caller.windowId.empty() ? std::string("the application")
                                                : "the window " + caller.windowId) +
                       " do not include window.*, which acting on another window needs.");
        return {nullptr, kit::failure(errors::CE_RT_NATPRME, caller.method)};
    }
    return {window, nullptr};
}

} // namespace

namespace controllers {

json setTitle(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window->native().setTitle(kit::optional<std::string>(input, "title", ""));
    return kit::success();
}

json getTitle(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    return kit::success(window->native().getTitle());
}

json maximize(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window::maximize(*window);
    return kit::success();
}

json isMaximized(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    return kit::success(window->native().isMaximized());
}

json unmaximize(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window::unmaximize(*window);
    return kit::success();
}

json minimize(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window->native().minimize();
    return kit::success();
}

json unminimize(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window->native().unminimize();
    return kit::success();
}

json isMinimized(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    return kit::success(window->native().isMinimized());
}

json isVisible(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    return kit::success(window->native().isVisible());
}

json show(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window::show(*window);
    return kit::success();
}

json hide(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window::hide(*window);
    return kit::success();
}

json isFullScreen(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    return kit::success(window->native().isFullScreen());
}

json setFullScreen(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window::setFullScreen(*window);
    return kit::success();
}

json exitFullScreen(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window::exitFullScreen(*window);
    return kit::success();
}

json focus(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window::focus(*window);
    return kit::success();
}

json setIcon(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    if (auto missing = kit::require(input, {"icon"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "icon");
    if (auto status = window::setIcon(*window, path); status != errors::CE_ST_OK) {
        return kit::failure(status, path);
    }
    return kit::success();
}

json setBadge(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    auto count = kit::find<uint64_t>(input, "count");
    if (!count) {
        return kit::invalid("count", "must be a whole number of zero or more");
    }
    window::setBadge(
        static_cast<int>(std::min<uint64_t>(count.value, std::numeric_limits<int>::max())));
    return kit::success();
}

json move(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    if (auto missing = kit::require(input, {"x", "y"})) {
        return *missing;
    }
    window::move(*window, kit::get<int>(input, "x"), kit::get<int>(input, "y"));
    return kit::success();
}

json beginDrag(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window->native().beginDrag();
    return kit::success();
}

json center(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    Position position = __getCenterPos(*window, false);
    window::move(*window, position.x, position.y);
    return kit::success();
}

json setSize(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    const char* const names[6] = {"width",     "height",   "minWidth",
                                  "minHeight", "maxWidth", "maxHeight"};
    long long fields[6];
    for (int i = 0; i < 6; ++i) {
        fields[i] = kit::optional<long long>(input, names[i], -1);
        bool minimum = i == 2 || i == 3;
        if (!__isValidSize(fields[i], minimum ? 0 : 1)) {
            return kit::invalid(names[i], minimum ? "must be -1 or from 0 to 32767"
                                                  : "must be -1 or from 1 to 32767");
        }
    }
    SizeOptions size{static_cast<int>(fields[0]),
                     static_cast<int>(fields[1]),
                     static_cast<int>(fields[2]),
                     static_cast<int>(fields[3]),
                     static_cast<int>(fields[4]),
                     static_cast<int>(fields[5]),
                     kit::optional<bool>(input, "resizable", true)};
    if (const char* field = __invalidSizeField(size)) {
        return kit::invalid(field, "must not be larger than its maximum");
    }
    window::setSize(*window, size);
    return kit::success();
}

json getSize(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    return kit::success(__sizeOptionsToJson(window::getSize(*window)));
}

json getPosition(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    Position position = window::getPosition(*window);
    return kit::success(json{{"x", position.x}, {"y", position.y}});
}

json setAlwaysOnTop(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window->native().setAlwaysOnTop(kit::optional<bool>(input, "onTop", true));
    return kit::success();
}

json setBorderless(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window->native().setBorderless(kit::optional<bool>(input, "borderless", true));
    return kit::success();
}

json snapshot(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    if (auto refused = kit::checkScope(path, permission::write)) {
        return *refused;
    }
    if (!window->native().snapshot(path)) {
        return kit::failure(errors::CE_WI_UNBSWSR, path);
    }
    return kit::success();
}

json setMainMenu(const json& input) {
    // The menu itself, or {windowId, menu} for the menu bar of another window.
    bool addressed = input.is_object() && (kit::has(input, "menu") || kit::has(input, "windowId"));
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window::setMainMenu(*window, addressed ? kit::get<json>(input, "menu") : input);
    return kit::success();
}

json print(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    window->native().print();
    return kit::success();
}

json create(const json& input) {
    if (input.is_object() && kit::has(input, "id") &&
        kit::find<std::string>(input, "id").state != kit::Found<std::string>::present) {
        return kit::invalid("id", "must be text");
    }
    for (const char* name : {"url", "parent", "webProcess"}) {
        if (input.is_object() && kit::has(input, name)) {
            (void)kit::get<std::string>(input, name);
        }
    }
    const kit::Caller& caller = kit::caller();
    Window* opener = findWindow(caller.windowId.empty() ? kMainWindowId : caller.windowId);
    std::string id;
    auto status = createWindow(input.is_object() ? input : json::object(),
                               opener ? opener->methods : nullptr, id);
    if (status == errors::CE_RT_NATRTER) {
        return kit::invalid("id", "must be 1 to 64 letters, digits, \"-\" and \"_\"");
    }
    if (status != errors::CE_ST_OK) {
        return kit::failure(status, id);
    }
    return kit::success(json{{"id", id}});
}

json list(const json&) {
    json windows = json::array();
    for (Window* window : openWindows()) {
        Backend& native = window->native();
        std::string url = native.getUrl();
        windows.push_back({{"id", window->id},
                           {"title", native.getTitle()},
                           {"url", url.empty() ? window->props.url : url},
                           {"visible", native.isVisible()},
                           {"focused", native.isFocused()}});
    }
    return kit::success(std::move(windows));
}

json close(const json& input) {
    auto window = target(input);
    if (!window) {
        return window.refused;
    }
    closeWindow(*window);
    return kit::success();
}

json postMessage(const json& input) {
    if (auto missing = kit::require(input, {"windowId", "event"})) {
        return *missing;
    }
    auto id = kit::get<std::string>(input, "windowId");
    auto event = kit::get<std::string>(input, "event");
    Window* window = findWindow(id);
    if (!window || !window->open) {
        return kit::failure(errors::CE_WI_NOWINID, id);
    }
    // The main window's pages are those of the process's token.
    events::dispatchToWindow(window->isMain() ? "" : id, event,
                             kit::optional<json>(input, "data", nullptr));
    return kit::success();
}

} // namespace controllers

const kit::MethodTable& methods() {
    using kit::Thread;
    static const kit::MethodTable table{
        {"window.setTitle", controllers::setTitle, Thread::main},
        {"window.getTitle", controllers::getTitle, Thread::main},
        {"window.maximize", controllers::maximize, Thread::main},
        {"window.isMaximized", controllers::isMaximized, Thread::main},
        {"window.unmaximize", controllers::unmaximize, Thread::main},
        {"window.minimize", controllers::minimize, Thread::main},
        {"window.unminimize", controllers::unminimize, Thread::main},
        {"window.isMinimized", controllers::isMinimized, Thread::main},
        {"window.isVisible", controllers::isVisible, Thread::main},
        {"window.show", controllers::show, Thread::main},
        {"window.hide", controllers::hide, Thread::main},
        {"window.isFullScreen", controllers::isFullScreen, Thread::main},
        {"window.setFullScreen", controllers::setFullScreen, Thread::main},
        {"window.exitFullScreen", controllers::exitFullScreen, Thread::main},
        {"window.focus", controllers::focus, Thread::main},
        {"window.setIcon", controllers::setIcon, Thread::main},
        {"window.setBadge", controllers::setBadge, Thread::main},
        {"window.move", controllers::move, Thread::main},
        {"window.beginDrag", controllers::beginDrag, Thread::main},
        {"window.center", controllers::center, Thread::main},
        {"window.setSize", controllers::setSize, Thread::main},
        {"window.getSize", controllers::getSize, Thread::main},
        {"window.getPosition", controllers::getPosition, Thread::main},
        {"window.setAlwaysOnTop", controllers::setAlwaysOnTop, Thread::main},
        {"window.setBorderless", controllers::setBorderless, Thread::main},
        {"window.snapshot", controllers::snapshot, Thread::main},
        {"window.setMainMenu", controllers::setMainMenu, Thread::main},
        {"window.print", controllers::print, Thread::main},
        {"window.create", controllers::create, Thread::main},
        {"window.list", controllers::list, Thread::main},
        {"window.close", controllers::close, Thread::main},
        {"window.postMessage", controllers::postMessage, Thread::main},
    };
    return table;
}

} // namespace window
