// The events the runtime sends by itself, described once: the events reference, the client's
// types of events.on and the checks of what is sent are made from this catalogue.
#include "kit/row.h"

#include <stdexcept>

namespace kit {
namespace {

// A window's id, which an event of a window other than the main one carries.
Member windowId() {
    using namespace rows;
    return {"windowId", text(), optional,
            "The window it comes from, when that is not the main window."};
}

// The data of a window's event: null from the main window, {windowId} from another.
Event windowState(const char* name, const char* when) {
    using namespace rows;
    return {name,
            oneOf({null(), object({{"windowId", text(), required, "The window it comes from."}})}),
            std::string(when) + " From a window other than the main one its data is {windowId}."};
}

// The data of a window's event as it comes from the main window, and as another window sends it:
// in an object, under `key`, with the windowId.
Type ofWindow(Type data, const char* key, const char* doc) {
    using namespace rows;
    return oneOf({data, object({{key, data, required, doc},
                                {"windowId", text(), required, "The window it comes from."}})});
}

// An object event's members, with the windowId of a window other than the main one.
Type withWindowId(std::vector<Member> members) {
    using namespace rows;
    members.push_back(windowId());
    return object(std::move(members));
}

Type menuItemClick() {
    using namespace rows;
    return withWindowId({{"id", text(), required, "The item's id."},
                         {"text", text(), required, "Its text."},
                         {"isChecked", boolean(), required, ""},
                         {"isDisabled", boolean(), required, ""}})
        .named("MenuItemClick", "An item of a menu that the user chose.");
}

Type clientCount(const char* what) {
    using namespace rows;
    return integer(0).named("ClientCount", what);
}

} // namespace

const EventTable& eventCatalogue() {
    using namespace rows;
    static const EventTable catalogue{
        windowState("windowClose",
                    "The user asks to close the window and the runtime leaves the decision to "
                    "the page (without exitProcessOnClose, with the server and the native API "
                    "on)."),
        windowState("windowFocus", "The window gained the focus."),
        windowState("windowBlur", "The window lost the focus."),
        windowState("windowFullScreenEnter", "The window entered full screen."),
        windowState("windowFullScreenExit", "The window left full screen."),
        windowState("windowMinimize", "The window was minimised."),
        windowState("windowRestore", "The window was restored from minimised."),
        windowState("windowShow", "The window was shown."),
        windowState("windowHide", "The window was hidden."),
        windowState("windowMaximize", "The window was maximised."),
        {"windowRendererRestart",
         withWindowId({{"reason", text(), required, "Why the page's renderer ended."},
                       {"url", text(), required, "The page it reloaded."}}),
         "The page's renderer ended and the window reloaded the page."},
        {"windowMove",
         withWindowId({{"x", integer(), required, "Pixels from the left."},
                       {"y", integer(), required, "Pixels from the top."}}),
         "The window was moved: its top-left corner."},
        {"windowResize",
         withWindowId({{"width", integer(), required, "Pixels."},
                       {"height", integer(), required, "Pixels."}}),
         "The window was resized: its size."},
        {"windowCreate",
         object({{"windowId", text(), required, "The new window's id."},
                 {"url", text(), required, "Its page."}}),
         "A window was opened (window.create)."},
        {"windowClosed", object({{"windowId", text(), required, "The window's id."}}),
         "A window other than the main one was closed."},
        {"newWindowRequest", ofWindow(text(), "url", "The address."),
         "The page asked for a new window (its address) and newWindowPolicy is \"custom\"."},
        {"filesDropped", ofWindow(list(text()), "paths", "The dropped files' paths."),
         "Files were dropped on the window's page (emitDropEvents): their paths."},
        {"downloadProgress",
         withWindowId(
             {{"url", text(), required, ""},
              {"path", text(), required, "Where it is saved; empty until a place was chosen."},
              {"received", uint64(), required, "Bytes."},
              {"total", uint64(), required, "Bytes; 0 when the server did not say."}})
             .named("DownloadProgressEvent"),
         "How far a download of the window's page has come (sent about a hundred times at "
         "most)."},
        {"downloadEnd",
         withWindowId({{"url", text(), required, ""},
                       {"path", text(), required, "Where it was saved; empty unless it completed."},
                       {"status", choice({"completed", "failed", "cancelled"}), required, ""},
                       {"error", text(), optional, "Why it failed."}})
             .named("DownloadEndEvent"),
         "How a download of the window's page ended."},
        {"updateProgress",
         object({{"version", text(), required, "The version being downloaded."},
                 {"received", uint64(), required, "Bytes received so far, of `total`."},
                 {"total", uint64(), required, "Bytes."}})
             .named("UpdateProgressEvent"),
         "An update's download under way (updater.download), at most once for every per cent."},
        {"updateRolledBack",
         object({{"version", text(), required,
                  "The version that did not start; it is not offered again."},
                 {"restored", text(), required, "The version that runs again."},
                 {"reason", text(), required, "Why it was rolled back."}})
             .named("UpdateRolledBackEvent"),
         "The first page that connects after an update that did not start was rolled back."},
        {"appOpen",
         object({{"args", list(text()), required,
                  "The launch's arguments, without the executable and the runtime's own flags "
                  "(--data-location=...)."},
                 {"cwd", text(), required, "The folder it was started in."},
                 {"urls", list(text()), required,
                  "The arguments that are addresses of the application's protocols."},
                 {"files", list(text()), required,
                  "Absolute paths of the files it names (file:// addresses and paths of "
                  "existing files)."}})
             .named("AppOpenEvent",
                    "A launch that asks something of the application: the one that started it, "
                    "when it names addresses of the application's protocols or files, and each "
                    "later launch of a single-instance application, handed to the running one."),
         "A launch asks something of the application: a later launch of a single-instance "
         "application was handed to this one, or the first launch named addresses of its "
         "protocols or files (that one waits for the page's first appOpen handler)."},
        {"devReload", object({{"paths", list(text()), required, "The files that changed."}}),
         "The development loop (--watch) saw the application's files change; pages in "
         "browsers reload on it (the client library does), the window reloads by itself."},
        {"mainMenuItemClicked", menuItemClick(),
         "An item of the application's menu bar was chosen."},
        {"trayMenuItemClicked", menuItemClick(),
         "An item of the tray's menu that has an id was chosen."},
        {"trayActivate",
         object({{"x", integer(), required, "Where, on the screen, as the panel gives it."},
                 {"y", integer(), required, ""}})
             .named("TrayActivateEvent"),
         "The tray's icon was clicked, with clickActivates (the panel's Activate)."},
        {"notificationClick",
         object({{"id", text().orNull(), required,
                  "The notification's id; null when it was shown without one."}})
             .named("NotificationClickEvent"),
         "A notification was clicked, while the server showed it."},
        {"notificationAction",
         object({{"id", text().orNull(), required,
                  "The notification's id; null when it was shown without one."},
                 {"action", text(), required, "The button's id."}})
             .named("NotificationActionEvent"),
         "A button of a notification was chosen."},
        {"themeChange",
         object({{"colorScheme", choice({"dark", "light", "default"}), required,
                  "What the user prefers; \"default\" when neither."},
                 {"highContrast", boolean(), required, "High contrast is asked for."}})
             .named("Theme", "The desktop's theme."),
         "The desktop's theme changed (from the start in window mode, and in the other modes "
         "once a page has called os.getTheme)."},
        {"globalShortcut",
         object({{"id", text(), required, "The shortcut's id."},
                 {"state", choice({"pressed", "released"}), required,
                  "\"pressed\" once however long it is held, \"released\" where the desktop "
                  "tells it."}})
             .named("GlobalShortcutEvent"),
         "A global shortcut of os.registerShortcut was pressed or released."},
        {"spawnedProcess",
         object({{"id", integer(), required, "The runtime's id of the child."},
                 {"action", choice({"stdOut", "stdErr", "exit"}), required, ""},
                 {"data", oneOf({text(), integer()}), required,
                  "An output chunk (whole characters, invalid UTF-8 replaced), or the exit "
                  "status."}})
             .named("SpawnedProcessEvent"),
         "Output or the exit of a child that os.spawnProcess started."},
        {"openedFile",
         object({{"id", integer(), required, "The opened file's id."},
                 {"action", choice({"data", "dataBinary", "end"}), required, ""},
                 {"data", text().orNull(), required,
                  "The block as text, as Base64 (\"dataBinary\"), or null at the end."}})
             .named("OpenedFileEvent"),
         "A block of an opened file was read, or its end was reached."},
        {"watchFile",
         object({{"id", integer(1), required, "The watch's id."},
                 {"dir", text(), required, "The directory that changed."},
                 {"filename", text(), required, "The entry's name."},
                 {"timestamp", text(), required, "When, as an ISO 8601 time in UTC."},
                 {"action", choice({"add", "delete", "modified", "moved"}), required, ""},
                 {"oldFilename", text(), optional, "The entry's name before a move."},
                 {"oldDir", text(), optional,
                  "Where the entry was before a move between two directories of the tree."}})
             .named("WatchFileEvent"),
         "A watched directory tree changed."},
        {"appClientConnect", clientCount("A number of connected clients."),
         "A page connected: the number of pages connected now."},
        {"appClientDisconnect", clientCount("A number of connected clients."),
         "A page disconnected: the number of pages still connected."},
        {"extClientConnect", text(), "An extension connected: its id."},
        {"extClientDisconnect", text(), "An extension disconnected: its id."},
        {"clientConnect", clientCount("A number of connected clients."),
         "A page or an extension connected (after appClientConnect or extClientConnect): pages "
         "and extensions connected now."},
        {"clientDisconnect", clientCount("A number of connected clients."),
         "A page or an extension disconnected: pages and extensions still connected."},
    };
    return catalogue;
}

const Type& dataOf(const std::string& name) {
    for (const Event& event : eventCatalogue()) {
        if (event.name == name) {
            return event.data;
        }
    }
    throw std::logic_error("the event catalogue has no event " + name);
}

} // namespace kit
