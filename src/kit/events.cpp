// The events the runtime sends by itself, described once: the events reference, the client's
// types of events.on and the checks of what is sent are made from this catalogue.
#include "kit/row.h"

namespace kit {
namespace {

Event windowState(const char* name, const char* when) {
    using namespace rows;
    return {name, null(), when};
}

Type menuItemClick() {
    using namespace rows;
    return object({{"id", text(), required, "The item's id."},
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
         object({{"reason", text(), required, "Why the page's renderer ended."},
                 {"url", text(), required, "The page it reloaded."}}),
         "The page's renderer ended and the window reloaded the page."},
        {"newWindowRequest", text(),
         "The page asked for a new window (its address) and newWindowPolicy is \"custom\"."},
        {"filesDropped", list(text()),
         "Files were dropped on the window's page (emitDropEvents): their paths."},
        {"downloadProgress",
         object({{"url", text(), required, ""},
                 {"path", text(), required, "Where it is saved; empty until a place was chosen."},
                 {"received", uint64(), required, "Bytes."},
                 {"total", uint64(), required, "Bytes; 0 when the server did not say."}})
             .named("DownloadProgressEvent"),
         "How far a download of the window's page has come (sent about a hundred times at "
         "most)."},
        {"downloadEnd",
         object({{"url", text(), required, ""},
                 {"path", text(), required, "Where it was saved; empty unless it completed."},
                 {"status", choice({"completed", "failed", "cancelled"}), required, ""},
                 {"error", text(), optional, "Why it failed."}})
             .named("DownloadEndEvent"),
         "How a download of the window's page ended."},
        {"appOpen",
         object({{"args", list(text()), required,
                  "The later launch's arguments, without the executable."},
                 {"cwd", text(), required, "The folder it was started in."},
                 {"urls", list(text()), required,
                  "The arguments that are addresses of the application's protocols."},
                 {"files", list(text()), required,
                  "Absolute paths of the files it names (file:// addresses and paths of "
                  "existing files)."}})
             .named("AppOpenEvent"),
         "A later launch of a single-instance application was handed to this one, or the "
         "first launch was opened by a link or with a file."},
        {"devReload", object({{"paths", list(text()), required, "The files that changed."}}),
         "The development loop (--watch) saw the application's files change; pages in "
         "browsers reload on it (the client library does), the window reloads by itself."},
        {"mainMenuItemClicked", menuItemClick(),
         "An item of the application's menu bar was chosen."},
        {"trayMenuItemClicked", menuItemClick(),
         "An item of the tray's menu that has an id was chosen."},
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

} // namespace kit
