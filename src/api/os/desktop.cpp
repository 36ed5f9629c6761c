#include "api/os/desktop.h"

#include "api/os/dialogs.h"
#include "api/os/notifications.h"
#include "api/os/shortcuts.h"
#include "api/os/theme.h"
#include "api/os/tray.h"
#include "kit/kit.h"

namespace os {

namespace {

kit::Type icon() {
    using namespace kit::rows;
    return choice({"INFO", "WARNING", "ERROR", "QUESTION"}).named("Icon");
}

kit::Member title(const char* fallback) {
    using namespace kit::rows;
    return {"title", text(), byDefault(fallback), "The dialog's title."};
}

kit::Member defaultPath() {
    using namespace kit::rows;
    return {"defaultPath", text(), byDefault(""),
            "Where it opens: a folder opens there, a file is selected (or named, when saving), a "
            "path that does not exist opens its nearest folder that does."};
}

kit::Member filters() {
    using namespace kit::rows;
    return {"filters",
            list(object({{"name", text(), required, "What the filter is called."},
                         {"extensions", list(text()), optional,
                          "Extensions without the dot, such as [\"png\", \"jpg\"]; letter case "
                          "does not matter."}})
                     .named("FileFilter")),
            optional,
            "What the dialog offers to show; [] offers no filter, and without it there "
            "is one, \"All files\"."};
}

} // namespace

const kit::MethodTable& desktopMethods() {
    using namespace kit::rows;
    using kit::Thread;
    using namespace controllers;
    const char* answersLater = " It answers when the user does; meanwhile the runtime goes on "
                               "answering other calls. CE_OS_UNLTOSD when no dialog can be shown.";
    // The dialogs answer when the user does; the server goes on serving meanwhile.
    static const kit::MethodTable table{
        {"os.showOpenDialog",
         showOpenDialog,
         std::string("Asks the user for files to open.") + answersLater,
         {title("Open a file"),
          {"multiSelections", boolean(), byDefault(false), "More than one file may be chosen."},
          filters(),
          defaultPath()},
         value(list(text()), "The chosen paths; [] when the user cancels."),
         Thread::main},
        {"os.showFolderDialog",
         showFolderDialog,
         std::string("Asks the user for a folder.") + answersLater,
         {title("Select a folder"), defaultPath()},
         value(text(), "The chosen folder; \"\" when the user cancels."),
         Thread::main},
        {"os.showSaveDialog",
         showSaveDialog,
         std::string("Asks the user where to save a file.") + answersLater,
         {title("Save a file"),
          {"forceOverwrite", boolean(), byDefault(false),
           "Replace a file without asking (false: the dialog asks)."},
          filters(),
          defaultPath()},
         value(text(), "The chosen path; \"\" when the user cancels."),
         Thread::main},
        {"os.showMessageBox",
         showMessageBox,
         std::string("Shows a message box; its first button answers Return, and closing it "
                     "(Escape) is \"CANCEL\". CE_OS_INVMSGA for a `choice` or `icon` it does not "
                     "know (names are case-sensitive).") +
             answersLater,
         {{"title", text(), required, "The box's title."},
          {"content", text(), required, "The message."},
          {"icon", icon(), byDefault("INFO"), "The box's icon."},
          {"choice",
           choice(
               {"OK", "OK_CANCEL", "YES_NO", "YES_NO_CANCEL", "RETRY_CANCEL", "ABORT_RETRY_IGNORE"})
               .named("Choice"),
           byDefault("OK"), "The buttons."}},
         value(choice({"OK", "CANCEL", "YES", "NO", "ABORT", "RETRY", "IGNORE"}).named("Button"),
               "The button the user chose."),
         Thread::main},
        kit::Method{
            "os.showNotification",
            showNotification,
            "Shows a desktop notification (a server that reads markup in the body gets it "
            "escaped); a click on it sends notificationClick, a button notificationAction, for as "
            "long as the server shows it. CE_OS_INVNOTA for an `icon` it does not know, "
            "CE_OS_UNLTOSN when no notification server (nor the notification portal) takes it.",
            {{"title", text(), required, "The notification's title."},
             {"content", text(), required, "Its text."},
             {"icon", icon(), byDefault("INFO"), "The themed icon it shows."},
             {"id", text(), optional,
              "The page's name for the notification, which its events carry (null without it)."},
             {"actions",
              list(object({{"id", text(), required, "What notificationAction names the button by."},
                           {"text", text(), required, "The button's text."}})
                       .named("NotificationAction", "A button of a notification.")),
              optional,
              "Buttons; a server that shows none refuses the notification (CE_OS_UNLTOSN)."}},
            ok("Once the notification server has it."),
            Thread::main}
            .sends({"notificationAction", "notificationClick"}),
        kit::Method{"os.setTray",
                    setTray,
                    "Shows the application's item in the desktop's status area, with a menu of "
                    "at most 50 items (those after the 50th are left out, with a warning in the "
                    "log). CE_OS_TRAYIER without a session bus or a panel that shows status items; "
                    "CE_OS_INVTRIC for "
                    "an icon that is not an image of the application's resources (the tray "
                    "stays as it was).",
                    {{"menuItems",
                      list(object({{"text", text(), required, "\"-\" makes a separator."},
                                   {"id", text(), optional,
                                    "Choosing an item with an id sends \"trayMenuItemClicked\"."},
                                   {"isDisabled", boolean(), optional, "It cannot be chosen."},
                                   {"isChecked", boolean(), optional,
                                    "It shows a check mark, which choosing it does not change."}})
                               .named("TrayMenuItem")
                               .lenient()),
                      optional, "The menu; without it the menu stays."},
                     {"icon", text(), optional,
                      "An image among the application's resources (\"/resources/icon.png\"), "
                      "scaled down beyond 256 pixels; without it the icon stays."},
                     {"useTemplateIcon", boolean().lenient(), byDefault(false),
                      "No effect on Linux; read only with `icon`."},
                     {"clickActivates", boolean(), byDefault(false),
                      "A click on the icon sends \"trayActivate\" instead of opening the menu, "
                      "which then opens with the other button."}},
                    ok(),
                    Thread::main}
            .sends({"trayMenuItemClicked", "trayActivate"}),
        kit::Method{
            "os.getTheme",
            getTheme,
            "The desktop's theme: from its settings portal (org.freedesktop.appearance), else from "
            "GTK's settings; changes arrive as themeChange, and the window's pages follow it "
            "through prefers-color-scheme. CE_OS_UNLTRTH without a portal and without a display.",
            {},
            value(kit::dataOf("themeChange")),
            Thread::main}
            .sends({"themeChange"}),
        // The desktop may ask the user to confirm a shortcut; the server goes on meanwhile.
        kit::Method{"os.registerShortcut",
                    registerShortcut,
                    "Binds a key combination that reaches the application whichever window has "
                    "the keyboard: through the desktop's GlobalShortcuts portal where the "
                    "session has one, else as a key grab on the X11 root window. Registering an "
                    "id again moves it. CE_OS_INVACCL for a combination that is none, "
                    "CE_OS_UNLTORS when another program holds it or the desktop has no global "
                    "shortcuts.",
                    {{"id", text(), required, "What globalShortcut names the shortcut by."},
                     {"accelerator", text(), required,
                      "`Ctrl+Alt+K`, `CommandOrControl+Shift+F5` or GTK's `<Control><Alt>k`."},
                     {"description", text(), optional,
                      "What the desktop shows for it (the portal's); the id without it."}},
                    value(object({{"id", text(), required, "The shortcut's id."},
                                  {"accelerator", text(), required,
                                   "The combination the desktop granted, in its own words; \"\" "
                                   "until the user chooses one."}})
                              .named("BoundShortcut")),
                    Thread::main}
            .sends({"globalShortcut"}),
        {"os.unregisterShortcut",
         unregisterShortcut,
         "Lets a global shortcut go; CE_OS_NOSHRID when no shortcut has the id.",
         {{"id", text(), required, "The shortcut's id."}},
         ok(),
         Thread::main},
    };
    return table;
}

} // namespace os
