// The window's native methods and their table: every one runs on the main thread.
#include "api/window/window.h"
#include "core/errors.h"
#include "kit/kit.h"

#include <algorithm>
#include <limits>

using json = nlohmann::json;

namespace window {

namespace controllers {

json setTitle(const json& input) {
    backend().setTitle(kit::optional<std::string>(input, "title", ""));
    return kit::success();
}

json getTitle(const json&) {
    return kit::success(backend().getTitle());
}

json maximize(const json&) {
    window::maximize();
    return kit::success();
}

json isMaximized(const json&) {
    return kit::success(window::isMaximized());
}

json unmaximize(const json&) {
    window::unmaximize();
    return kit::success();
}

json minimize(const json&) {
    backend().minimize();
    return kit::success();
}

json unminimize(const json&) {
    backend().unminimize();
    return kit::success();
}

json isMinimized(const json&) {
    return kit::success(backend().isMinimized());
}

json isVisible(const json&) {
    return kit::success(backend().isVisible());
}

json show(const json&) {
    window::show();
    return kit::success();
}

json hide(const json&) {
    window::hide();
    return kit::success();
}

json isFullScreen(const json&) {
    return kit::success(window::isFullScreen());
}

json setFullScreen(const json&) {
    window::setFullScreen();
    return kit::success();
}

json exitFullScreen(const json&) {
    window::exitFullScreen();
    return kit::success();
}

json focus(const json&) {
    window::focus();
    return kit::success();
}

json setIcon(const json& input) {
    if (auto missing = kit::require(input, {"icon"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "icon");
    if (auto status = window::setIcon(path); status != errors::CE_ST_OK) {
        return kit::failure(status, path);
    }
    return kit::success();
}

json setBadge(const json& input) {
    auto count = kit::find<uint64_t>(input, "count");
    if (!count) {
        return kit::invalid("count", "must be a whole number of zero or more");
    }
    window::setBadge(
        static_cast<int>(std::min<uint64_t>(count.value, std::numeric_limits<int>::max())));
    return kit::success();
}

json move(const json& input) {
    if (auto missing = kit::require(input, {"x", "y"})) {
        return *missing;
    }
    window::move(kit::get<int>(input, "x"), kit::get<int>(input, "y"));
    return kit::success();
}

json beginDrag(const json&) {
    beginDragNative();
    return kit::success();
}

json center(const json&) {
    Position position = __getCenterPos(false);
    window::move(position.x, position.y);
    return kit::success();
}

json setSize(const json& input) {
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
    window::setSize(size);
    return kit::success();
}

json getSize(const json&) {
    return kit::success(__sizeOptionsToJson(window::getSize()));
}

json getPosition(const json&) {
    Position position = window::getPosition();
    return kit::success(json{{"x", position.x}, {"y", position.y}});
}

json setAlwaysOnTop(const json& input) {
    backend().setAlwaysOnTop(kit::optional<bool>(input, "onTop", true));
    return kit::success();
}

json setBorderless(const json& input) {
    window::setBorderless(kit::optional<bool>(input, "borderless", true));
    return kit::success();
}

json snapshot(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    if (auto refused = kit::checkScope(path, permission::write)) {
        return *refused;
    }
    if (!window::snapshot(path)) {
        return kit::failure(errors::CE_WI_UNBSWSR, path);
    }
    return kit::success();
}

json setMainMenu(const json& input) {
    window::setMainMenu(input);
    return kit::success();
}

json print(const json&) {
    backend().print();
    return kit::success();
}

} // namespace controllers

const kit::MethodTable& methods() {
    using kit::Thread;
    static const kit::MethodTable table{
        kit::Method("window.setTitle", controllers::setTitle, Thread::main).windowOnly(),
        kit::Method("window.getTitle", controllers::getTitle, Thread::main).windowOnly(),
        kit::Method("window.maximize", controllers::maximize, Thread::main).windowOnly(),
        kit::Method("window.isMaximized", controllers::isMaximized, Thread::main).windowOnly(),
        kit::Method("window.unmaximize", controllers::unmaximize, Thread::main).windowOnly(),
        kit::Method("window.minimize", controllers::minimize, Thread::main).windowOnly(),
        kit::Method("window.unminimize", controllers::unminimize, Thread::main).windowOnly(),
        kit::Method("window.isMinimized", controllers::isMinimized, Thread::main).windowOnly(),
        kit::Method("window.isVisible", controllers::isVisible, Thread::main).windowOnly(),
        kit::Method("window.show", controllers::show, Thread::main).windowOnly(),
        kit::Method("window.hide", controllers::hide, Thread::main).windowOnly(),
        kit::Method("window.isFullScreen", controllers::isFullScreen, Thread::main).windowOnly(),
        kit::Method("window.setFullScreen", controllers::setFullScreen, Thread::main).windowOnly(),
        kit::Method("window.exitFullScreen", controllers::exitFullScreen, Thread::main)
            .windowOnly(),
        kit::Method("window.focus", controllers::focus, Thread::main).windowOnly(),
        kit::Method("window.setIcon", controllers::setIcon, Thread::main).windowOnly(),
        kit::Method("window.setBadge", controllers::setBadge, Thread::main).windowOnly(),
        kit::Method("window.move", controllers::move, Thread::main).windowOnly(),
        kit::Method("window.beginDrag", controllers::beginDrag, Thread::main).windowOnly(),
        kit::Method("window.center", controllers::center, Thread::main).windowOnly(),
        kit::Method("window.setSize", controllers::setSize, Thread::main).windowOnly(),
        kit::Method("window.getSize", controllers::getSize, Thread::main).windowOnly(),
        kit::Method("window.getPosition", controllers::getPosition, Thread::main).windowOnly(),
        kit::Method("window.setAlwaysOnTop", controllers::setAlwaysOnTop, Thread::main)
            .windowOnly(),
        kit::Method("window.setBorderless", controllers::setBorderless, Thread::main).windowOnly(),
        kit::Method("window.snapshot", controllers::snapshot, Thread::main).windowOnly(),
        kit::Method("window.setMainMenu", controllers::setMainMenu, Thread::main).windowOnly(),
        kit::Method("window.print", controllers::print, Thread::main).windowOnly(),
    };
    return table;
}

} // namespace window
