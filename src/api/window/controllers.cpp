// The window's native methods and their table: every one runs on the main thread.
#include "api/window/window.h"
#include "core/errors.h"
#include "kit/kit.h"

#include <algorithm>
#include <limits>

using json = nlohmann::json;

namespace window {

namespace controllers {

json setTitle(const kit::Call& call) {
    backend().setTitle(call.string("title"));
    return kit::success();
}

json getTitle(const kit::Call&) {
    return kit::success(backend().getTitle());
}

json maximize(const kit::Call&) {
    window::maximize();
    return kit::success();
}

json isMaximized(const kit::Call&) {
    return kit::success(window::isMaximized());
}

json unmaximize(const kit::Call&) {
    window::unmaximize();
    return kit::success();
}

json minimize(const kit::Call&) {
    backend().minimize();
    return kit::success();
}

json unminimize(const kit::Call&) {
    backend().unminimize();
    return kit::success();
}

json isMinimized(const kit::Call&) {
    return kit::success(backend().isMinimized());
}

json isVisible(const kit::Call&) {
    return kit::success(backend().isVisible());
}

json show(const kit::Call&) {
    window::show();
    return kit::success();
}

json hide(const kit::Call&) {
    window::hide();
    return kit::success();
}

json isFullScreen(const kit::Call&) {
    return kit::success(window::isFullScreen());
}

json setFullScreen(const kit::Call&) {
    window::setFullScreen();
    return kit::success();
}

json exitFullScreen(const kit::Call&) {
    window::exitFullScreen();
    return kit::success();
}

json focus(const kit::Call&) {
    window::focus();
    return kit::success();
}

json setIcon(const kit::Call& call) {
    const auto& path = call.string("icon");
    if (auto status = window::setIcon(path); status != errors::CE_ST_OK) {
        return kit::failure(status, path);
    }
    return kit::success();
}

json setBadge(const kit::Call& call) {
    window::setBadge(static_cast<int>(
        std::min<uint64_t>(call.unsignedInteger("count"), std::numeric_limits<int>::max())));
    return kit::success();
}

json move(const kit::Call& call) {
    window::move(static_cast<int>(call.integer("x")), static_cast<int>(call.integer("y")));
    return kit::success();
}

json beginDrag(const kit::Call&) {
    beginDragNative();
    return kit::success();
}

json center(const kit::Call&) {
    Position position = __getCenterPos(false);
    window::move(position.x, position.y);
    return kit::success();
}

json setSize(const kit::Call& call) {
    const char* const names[6] = {"width",     "height",   "minWidth",
                                  "minHeight", "maxWidth", "maxHeight"};
    long long fields[6];
    for (int i = 0; i < 6; ++i) {
        fields[i] = call.integer(names[i]);
        bool minimum = i == 2 || i == 3;
        if (!__isValidSize(fields[i], minimum ? 0 : 1)) {
            return kit::invalid(names[i], minimum ? "must be -1 or from 0 to 32767"
                                                  : "must be -1 or from 1 to 32767");
        }
    }
    SizeOptions size{static_cast<int>(fields[0]), static_cast<int>(fields[1]),
                     static_cast<int>(fields[2]), static_cast<int>(fields[3]),
                     static_cast<int>(fields[4]), static_cast<int>(fields[5]),
                     call.boolean("resizable")};
    if (const char* field = __invalidSizeField(size)) {
        return kit::invalid(field, "must not be larger than its maximum");
    }
    window::setSize(size);
    return kit::success();
}

json getSize(const kit::Call&) {
    return kit::success(__sizeOptionsToJson(window::getSize()));
}

json getPosition(const kit::Call&) {
    Position position = window::getPosition();
    return kit::success(json{{"x", position.x}, {"y", position.y}});
}

json setAlwaysOnTop(const kit::Call& call) {
    backend().setAlwaysOnTop(call.boolean("onTop"));
    return kit::success();
}

json setBorderless(const kit::Call& call) {
    window::setBorderless(call.boolean("borderless"));
    return kit::success();
}

json snapshot(const kit::Call& call) {
    const auto& path = call.string("path");
    if (!window::snapshot(path)) {
        return kit::failure(errors::CE_WI_UNBSWSR, path);
    }
    return kit::success();
}

json setMainMenu(const kit::Call& call) {
    window::setMainMenu(call.data());
    return kit::success();
}

json print(const kit::Call&) {
    backend().print();
    return kit::success();
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    using namespace controllers;
    // Every window method needs the window, on the main thread.
    const auto inWindow = [](kit::Method row) { return row.on(kit::Thread::main).windowOnly(); };
    const auto does = [&](const char* name, kit::Controller work, const char* doc) {
        return inWindow({name, work, doc, {}, ok()});
    };
    const auto tells = [&](const char* name, kit::Controller work, const char* doc,
                           kit::Type type) {
        return inWindow({name, work, doc, {}, value(type)});
    };
    const kit::Type menuItem =
        object({{"id", text(), optional, "Sent back in \"mainMenuItemClicked\"."},
                {"text", text(), optional, "\"-\" makes a separator."},
                {"isDisabled", boolean(), optional, ""},
                {"isChecked", boolean(), optional, ""},
                {"action", text(), optional,
                 "A standard action instead of the click event, such as \"copy:\"."},
                {"shortcut", text(), optional, ""},
                {"menuItems", list(ref("MenuItem")), optional, "A submenu."}})
            .named("MenuItem", "An item of the application's menu bar.");
    std::vector<kit::Member> size;
    for (const char* name : {"width", "height", "minWidth", "minHeight", "maxWidth", "maxHeight"}) {
        bool minimum = name[1] == 'i';
        size.emplace_back(name, integer(), byDefault(-1),
                          minimum ? "Pixels, 0 to 32767; -1 for none."
                                  : "Pixels, 1 to 32767; -1 for none.");
    }
    size.emplace_back("resizable", boolean(), byDefault(true), "Whether the user may resize it.");
    std::vector<kit::Member> sizeAnswered;
    for (const kit::Member& member : size) {
        sizeAnswered.emplace_back(member.name.c_str(), member.type, required, member.doc.c_str());
    }
    static const kit::MethodTable table{
        inWindow({"window.setTitle",
                  setTitle,
                  "Sets the window's title.",
                  {{"title", text(), byDefault(""), "The title."}},
                  ok()}),
        tells("window.getTitle", getTitle, "The window's title.", text()),
        does("window.maximize", maximize, "Maximises the window."),
        tells("window.isMaximized", isMaximized, "Whether the window is maximised.", boolean()),
        does("window.unmaximize", unmaximize, "Restores the window from maximised."),
        does("window.minimize", minimize, "Minimises the window."),
        does("window.unminimize", unminimize, "Restores the window from minimised."),
        tells("window.isMinimized", isMinimized, "Whether the window is minimised.", boolean()),
        tells("window.isVisible", isVisible, "Whether the window is shown.", boolean()),
        does("window.show", show, "Shows the window."),
        does("window.hide", hide, "Hides the window."),
        tells("window.isFullScreen", isFullScreen, "Whether the window is full screen.", boolean()),
        does("window.setFullScreen", setFullScreen, "Makes the window full screen."),
        does("window.exitFullScreen", exitFullScreen, "Leaves full screen."),
        does("window.focus", focus,
             "Raises the window and gives it the keyboard, restoring it when minimised."),
        inWindow({"window.setIcon",
                  setIcon,
                  "Sets the window's icon.",
                  {{"icon", text(), required, "A path among the application's files."}},
                  ok()}),
        inWindow({"window.setBadge",
                  setBadge,
                  "Shows a count on the application's launcher entry.",
                  {{"count", uint64(), required, "The count; 0 removes the badge.",
                    orInvalid("must be a whole number of zero or more")}},
                  ok()}),
        inWindow({"window.move",
                  move,
                  "Moves the window's top-left corner to `x`, `y` on the screen.",
                  {{"x", int32(), required, "Pixels from the left."},
                   {"y", int32(), required, "Pixels from the top."}},
                  ok()}),
        does("window.beginDrag", beginDrag,
             "Moves the window with the mouse button the user holds (for a title bar of the "
             "page's own)."),
        does("window.center", center, "Centres the window on its display."),
        inWindow({"window.setSize", setSize,
                  "Sets the window's size and its limits: members left out are reset (-1, and "
                  "true for `resizable`); a size out of range, or a minimum larger than its "
                  "maximum, is answered as if that member were missing.",
                  size, ok()}),
        tells("window.getSize", getSize, "The window's size with the limits last set.",
              object(sizeAnswered).named("WindowSize")),
        tells("window.getPosition", getPosition, "The window's top-left corner on the screen.",
              object({{"x", int32(), required, "Pixels from the left."},
                      {"y", int32(), required, "Pixels from the top."}})
                  .named("Point", "A point of the screen.")),
        inWindow({"window.setAlwaysOnTop",
                  setAlwaysOnTop,
                  "Keeps the window above the others, or not.",
                  {{"onTop", boolean(), byDefault(true), "Above the others."}},
                  ok()}),
        inWindow({"window.setBorderless",
                  setBorderless,
                  "Takes the window manager's frame away, or gives it back.",
                  {{"borderless", boolean(), byDefault(true), "Without the frame."}},
                  ok()}),
        inWindow({"window.snapshot",
                  snapshot,
                  "Writes a PNG of the window's content to `path`; CE_WI_UNBSWSR when it "
                  "cannot.",
                  {{"path", text(), required, "The file to write.", inScope(permission::write)}},
                  ok()}),
        inWindow(kit::Method{"window.setMainMenu",
                             setMainMenu,
                             "Replaces the menu bar, built whole first: a bad item leaves the "
                             "menu bar as it was. Clicks arrive as \"mainMenuItemClicked\".",
                             {},
                             ok()}
                     .takes(list(menuItem))
                     .sends({"mainMenuItemClicked"})),
        does("window.print", print, "Opens the print dialog of the page; resolves at once."),
    };
    return table;
}

} // namespace window
