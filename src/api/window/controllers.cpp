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

Target target(const std::string& named) {
    const kit::Caller& caller = kit::caller();
    std::string own = caller.windowId.empty() ? kMainWindowId : caller.windowId;
    std::string id = named.empty() ? own : named;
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

// A controller of one window, as a row's controller: the window the call names is found (and
// the caller's right to act on it checked) before the work runs.
template <json (*Work)(const kit::Call&, Window&)>
json onWindow(const kit::Call& call) {
    auto window = target(call.stringOr("windowId", ""));
    if (!window) {
        return window.refused;
    }
    return Work(call, *window);
}

} // namespace

namespace controllers {

json setTitle(const kit::Call& call, Window& window) {
    window.native().setTitle(call.string("title"));
    return kit::success();
}

json getTitle(const kit::Call&, Window& window) {
    return kit::success(window.native().getTitle());
}

json maximize(const kit::Call&, Window& window) {
    window::maximize(window);
    return kit::success();
}

json isMaximized(const kit::Call&, Window& window) {
    return kit::success(window.native().isMaximized());
}

json unmaximize(const kit::Call&, Window& window) {
    window::unmaximize(window);
    return kit::success();
}

json minimize(const kit::Call&, Window& window) {
    window.native().minimize();
    return kit::success();
}

json unminimize(const kit::Call&, Window& window) {
    window.native().unminimize();
    return kit::success();
}

json isMinimized(const kit::Call&, Window& window) {
    return kit::success(window.native().isMinimized());
}

json isVisible(const kit::Call&, Window& window) {
    return kit::success(window.native().isVisible());
}

json show(const kit::Call&, Window& window) {
    window::show(window);
    return kit::success();
}

json hide(const kit::Call&, Window& window) {
    window::hide(window);
    return kit::success();
}

json isFullScreen(const kit::Call&, Window& window) {
    return kit::success(window.native().isFullScreen());
}

json setFullScreen(const kit::Call&, Window& window) {
    window::setFullScreen(window);
    return kit::success();
}

json exitFullScreen(const kit::Call&, Window& window) {
    window::exitFullScreen(window);
    return kit::success();
}

json focus(const kit::Call&, Window& window) {
    window::focus(window);
    return kit::success();
}

json setIcon(const kit::Call& call, Window& window) {
    const auto& path = call.string("icon");
    if (auto status = window::setIcon(window, path); status != errors::CE_ST_OK) {
        return kit::failure(status, path);
    }
    return kit::success();
}

json setBadge(const kit::Call& call, Window&) {
    window::setBadge(static_cast<int>(
        std::min<uint64_t>(call.unsignedInteger("count"), std::numeric_limits<int>::max())));
    return kit::success();
}

json move(const kit::Call& call, Window& window) {
    window::move(window, static_cast<int>(call.integer("x")), static_cast<int>(call.integer("y")));
    return kit::success();
}

json beginDrag(const kit::Call&, Window& window) {
    window.native().beginDrag();
    return kit::success();
}

json center(const kit::Call&, Window& window) {
    Position position = __getCenterPos(window, false);
    window::move(window, position.x, position.y);
    return kit::success();
}

json setSize(const kit::Call& call, Window& window) {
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
    window::setSize(window, size);
    return kit::success();
}

json getSize(const kit::Call&, Window& window) {
    return kit::success(__sizeOptionsToJson(window::getSize(window)));
}

json getPosition(const kit::Call&, Window& window) {
    Position position = window::getPosition(window);
    return kit::success(json{{"x", position.x}, {"y", position.y}});
}

json setAlwaysOnTop(const kit::Call& call, Window& window) {
    window.native().setAlwaysOnTop(call.boolean("onTop"));
    return kit::success();
}

json setBorderless(const kit::Call& call, Window& window) {
    window.native().setBorderless(call.boolean("borderless"));
    return kit::success();
}

json snapshot(const kit::Call& call, Window& window) {
    const auto& path = call.string("path");
    if (!window.native().snapshot(path)) {
        return kit::failure(errors::CE_WI_UNBSWSR, path);
    }
    return kit::success();
}

json setMainMenu(const kit::Call& call) {
    // The menu itself, or {windowId, menu} for the menu bar of another window.
    const json& input = call.data();
    bool addressed = input.is_object() && (kit::has(input, "menu") || kit::has(input, "windowId"));
    auto window =
        target(addressed && kit::has(input, "windowId") ? kit::get<std::string>(input, "windowId")
                                                        : std::string());
    if (!window) {
        return window.refused;
    }
    window::setMainMenu(*window, addressed ? kit::get<json>(input, "menu") : input);
    return kit::success();
}

json print(const kit::Call&, Window& window) {
    window.native().print();
    return kit::success();
}

json create(const kit::Call& call) {
    const kit::Caller& caller = kit::caller();
    Window* opener = findWindow(caller.windowId.empty() ? kMainWindowId : caller.windowId);
    std::string id;
    const json& input = call.data();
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

json list(const kit::Call&) {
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

json close(const kit::Call&, Window& window) {
    closeWindow(window);
    return kit::success();
}

json postMessage(const kit::Call& call) {
    const auto& id = call.string("windowId");
    Window* window = findWindow(id);
    if (!window || !window->open) {
        return kit::failure(errors::CE_WI_NOWINID, id);
    }
    // The main window's pages are those of the process's token.
    events::dispatchToWindow(window->isMain() ? "" : id, call.string("event"), call.value("data"));
    return kit::success();
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    // Every window method needs the window, on the main thread.
    const auto inWindow = [](kit::Method row) { return row.on(kit::Thread::main).windowOnly(); };
    const auto windowId = [] {
        return kit::Member("windowId", text(), optional,
                           "The window: its id (window.create answers it); the caller's own "
                           "window when absent. Another window's needs window.* among the "
                           "caller's methods (CE_RT_NATPRME); CE_WI_NOWINID for an id that "
                           "names no open window.");
    };
    // A method of one window: its parameters after the window's id.
    const auto ofWindow = [&](const char* name, kit::Controller work, const char* doc,
                              std::vector<kit::Member> params, kit::Answer answer) {
        params.insert(params.begin(), windowId());
        return inWindow({name, work, doc, std::move(params), std::move(answer)});
    };
    const auto does = [&](const char* name, kit::Controller work, const char* doc) {
        return ofWindow(name, work, doc, {}, ok());
    };
    const auto tells = [&](const char* name, kit::Controller work, const char* doc,
                           kit::Type type) { return ofWindow(name, work, doc, {}, value(type)); };
    const kit::Type menuItem =
        object({{"id", text(), optional, "Sent back in \"mainMenuItemClicked\"."},
                {"text", text(), optional, "\"-\" makes a separator."},
                {"isDisabled", boolean(), optional, ""},
                {"isChecked", boolean(), optional, ""},
                {"action", text(), optional,
                 "A standard action instead of the click event, such as \"copy:\"."},
                {"shortcut", text(), optional, ""},
                {"menuItems", kit::rows::list(ref("MenuItem")), optional, "A submenu."}})
            .named("MenuItem", "An item of a window's menu bar.");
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
    // The options window.create reads as the configuration's window options are read: a value of
    // the wrong type is left out with a warning in the log.
    const auto option = [](const char* name, kit::Type type, const char* doc) {
        return kit::Member(name, type.lenient(), optional, doc);
    };
    static const kit::MethodTable table{
        ofWindow("window.setTitle", onWindow<controllers::setTitle>, "Sets the window's title.",
                 {{"title", text(), byDefault(""), "The title."}}, ok()),
        tells("window.getTitle", onWindow<controllers::getTitle>, "The window's title.", text()),
        does("window.maximize", onWindow<controllers::maximize>, "Maximises the window."),
        tells("window.isMaximized", onWindow<controllers::isMaximized>,
              "Whether the window is maximised.", boolean()),
        does("window.unmaximize", onWindow<controllers::unmaximize>,
             "Restores the window from maximised."),
        does("window.minimize", onWindow<controllers::minimize>, "Minimises the window."),
        does("window.unminimize", onWindow<controllers::unminimize>,
             "Restores the window from minimised."),
        tells("window.isMinimized", onWindow<controllers::isMinimized>,
              "Whether the window is minimised.", boolean()),
        tells("window.isVisible", onWindow<controllers::isVisible>, "Whether the window is shown.",
              boolean()),
        does("window.show", onWindow<controllers::show>, "Shows the window."),
        does("window.hide", onWindow<controllers::hide>, "Hides the window."),
        tells("window.isFullScreen", onWindow<controllers::isFullScreen>,
              "Whether the window is full screen.", boolean()),
        does("window.setFullScreen", onWindow<controllers::setFullScreen>,
             "Makes the window full screen."),
        does("window.exitFullScreen", onWindow<controllers::exitFullScreen>, "Leaves full screen."),
        does("window.focus", onWindow<controllers::focus>,
             "Raises the window and gives it the keyboard, restoring it when minimised."),
        ofWindow("window.setIcon", onWindow<controllers::setIcon>, "Sets the window's icon.",
                 {{"icon", text(), required, "A path among the application's files."}}, ok()),
        ofWindow("window.setBadge", onWindow<controllers::setBadge>,
                 "Shows a count on the application's launcher entry.",
                 {{"count", uint64(), required, "The count; 0 removes the badge.",
                   orInvalid("must be a whole number of zero or more")}},
                 ok()),
        ofWindow("window.move", onWindow<controllers::move>,
                 "Moves the window's top-left corner to `x`, `y` on the screen.",
                 {{"x", int32(), required, "Pixels from the left."},
                  {"y", int32(), required, "Pixels from the top."}},
                 ok()),
        does("window.beginDrag", onWindow<controllers::beginDrag>,
             "Moves the window with the mouse button the user holds (for a title bar of the "
             "page's own)."),
        does("window.center", onWindow<controllers::center>, "Centres the window on its display."),
        ofWindow("window.setSize", onWindow<controllers::setSize>,
                 "Sets the window's size and its limits: members left out are reset (-1, and "
                 "true for `resizable`); a size out of range, or a minimum larger than its "
                 "maximum, is answered as if that member were missing.",
                 size, ok()),
        tells("window.getSize", onWindow<controllers::getSize>,
              "The window's size with the limits last set.",
              object(sizeAnswered).named("WindowSize")),
        tells("window.getPosition", onWindow<controllers::getPosition>,
              "The window's top-left corner on the screen.",
              object({{"x", int32(), required, "Pixels from the left."},
                      {"y", int32(), required, "Pixels from the top."}})
                  .named("Point", "A point of the screen.")),
        ofWindow("window.setAlwaysOnTop", onWindow<controllers::setAlwaysOnTop>,
                 "Keeps the window above the others, or not.",
                 {{"onTop", boolean(), byDefault(true), "Above the others."}}, ok()),
        ofWindow("window.setBorderless", onWindow<controllers::setBorderless>,
                 "Takes the window manager's frame away, or gives it back.",
                 {{"borderless", boolean(), byDefault(true), "Without the frame."}}, ok()),
        ofWindow("window.snapshot", onWindow<controllers::snapshot>,
                 "Writes a PNG of the window's content to `path`; CE_WI_UNBSWSR when it cannot.",
                 {{"path", text(), required, "The file to write.", inScope(permission::write)}},
                 ok()),
        inWindow(
            kit::Method{"window.setMainMenu",
                        controllers::setMainMenu,
                        "Replaces a window's menu bar, built whole first: a bad item leaves "
                        "the menu bar as it was. Clicks arrive as \"mainMenuItemClicked\".",
                        {},
                        ok()}
                .takes(oneOf({kit::rows::list(menuItem), object({windowId(),
                                                                 {"menu", kit::rows::list(menuItem),
                                                                  required, "The menu bar."}})})
                           .named("MenuBar",
                                  "A menu bar: its items, or {windowId, menu} for another "
                                  "window's."))
                .sends({"mainMenuItemClicked"})),
        does("window.print", onWindow<controllers::print>,
             "Opens the print dialog of the window's page; resolves at once."),
        inWindow(
            kit::Method{"window.create",
                        controllers::create,
                        "Opens a window of the application, from the main window's options (less "
                        "those that place it or decide the application's end), its entry in "
                        "`windows` of the configuration, and what the call gives. CE_WI_WINEXST "
                        "for an id already taken, CE_WI_NOWINID for a parent that is not open, "
                        "CE_WI_UNBCRWI when it cannot be made.",
                        {{"id", text(), optional,
                          "Its id, 1 to 64 letters, digits, \"-\" and \"_\" (a new one when "
                          "absent); a configured window's id takes its entry of `windows`.",
                          orInvalid("must be text")},
                         {"url", text(), optional,
                          "Its page: a path of the application, or an address its navigation "
                          "rules allow; the main window's page when absent."},
                         {"parent", text(), optional, "The id of the window it belongs to."},
                         option("modal", boolean(), "Modal for its parent."),
                         {"webProcess", choice({"shared", "own"}), optional,
                          "Its page in the main window's web process (shared, the default) or in "
                          "one of its own."},
                         option("title", text(), "Its title."),
                         option("width", integer(), "Pixels."),
                         option("height", integer(), "Pixels."),
                         option("x", integer(), "Pixels from the left."),
                         option("y", integer(), "Pixels from the top."),
                         option("hidden", boolean(), "Made without being shown."),
                         option("resizable", boolean(), "Whether the user may resize it.")},
                        value(object({{"id", text(), required, "The new window's id."}}))}
                .takesOtherMembers("Any other option of modes.window.")),
        inWindow({"window.list",
                  controllers::list,
                  "The open windows, the main one first.",
                  {},
                  value(kit::rows::list(object({{"id", text(), required, ""},
                                                {"title", text(), required, ""},
                                                {"url", text(), required, "Its page's address."},
                                                {"visible", boolean(), required, ""},
                                                {"focused", boolean(), required, ""}})
                                            .named("WindowInfo", "One open window.")))}),
        ofWindow("window.close", onWindow<controllers::close>,
                 "Closes the window; closing the main window ends the application as its close "
                 "button does.",
                 {}, ok()),
        inWindow({"window.postMessage",
                  controllers::postMessage,
                  "Sends an event to the pages of one window (and to no other client).",
                  {{"windowId", text(), required, "The window."},
                   {"event", text(), required, "The event's name."},
                   {"data", any(), optional, "The event's data; null when absent."}},
                  ok()}),
    };
    return table;
}

} // namespace window
