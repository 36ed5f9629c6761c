#include "core/config/config_keys.h"

#include "core/config/modes.h"

#include <algorithm>
#include <cctype>

using json = nlohmann::json;
using value_t = nlohmann::json::value_t;

namespace configkeys {

const std::vector<Key>& keys() {
    static const std::vector<Key> table{
        {"applicationId", Lookup::topLevel, value_t::string, "", "\"js.corvane.framework\"",
         "Names the per-user data directory and the window's class; characters other than "
         "letters, digits, `_` and `.` are dropped."},
        {"version", Lookup::topLevel, value_t::discarded, "string", "",
         "The application's version, published to pages as `CV_APPVERSION`; the "
         "[packages](../guide/desktop-applications.md) take it as theirs."},
        {"defaultMode", Lookup::topLevel, value_t::string, "", "\"window\"",
         "The mode to start in: \"window\", \"browser\", \"cloud\" or \"chrome\" "
         "([the modes](../guide/modes.md))."},
        {"tryFallbackModes", Lookup::topLevel, value_t::boolean, "", "false",
         "A window that cannot be created falls back to the chrome mode, a chrome mode that "
         "cannot start to the browser mode."},
        {"url", Lookup::perMode, value_t::string, "", "\"about:blank\"",
         "The start page; with the server on, a path beginning with \"/\" is served by it."},
        {"devUrl", Lookup::perMode, value_t::string, "", "",
         "A dev server the window shows instead of `url` while developing; its pages keep the "
         "native API ([the development loop](../guide/development-loop.md))."},
        {"port", Lookup::perMode, value_t::number_integer, "", "0",
         "The server's port; 0 lets the system choose."},
        {"enableServer", Lookup::perMode, value_t::boolean, "", "false",
         "Start the application server ([serving the application](../guide/serving.md))."},
        {"documentRoot", Lookup::perMode, value_t::string, "", "",
         "The folder of the application's files that URL paths start from, with a \"/\" at both "
         "ends (`\"/resources/\"`: `/app.js` is `/resources/app.js`)."},
        {"singlePageServe", Lookup::perMode, value_t::boolean, "", "false",
         "Unknown routes without a file extension are answered with the document root's "
         "`index.html`."},
        {"serverHeaders", Lookup::perMode, value_t::object, "object of strings", "",
         "Headers added to every HTTP answer of the application's files "
         "([permissions](../guide/security.md#permissions))."},
        {"enableNativeAPI", Lookup::perMode, value_t::boolean, "", "false",
         "Whether pages and extensions may call native methods; off, every call answers "
         "`CE_RT_APIPRME`. Read at every call."},
        {"tokenSecurity", Lookup::perMode, value_t::string, "", "\"one-time\"",
         "\"one-time\": only the first token script the server serves carries the access token; "
         "\"none\": every one does ([one-time tokens](../guide/first-app.md#one-time-tokens)). "
         "Either way only to the pages the mode allows: never over HTTP in window mode, whose "
         "pages get it from the window on every load, and in browser and chrome modes only to "
         "the browser that came in through the launch ([who gets the "
         "token](../guide/first-app.md#who-gets-the-token))."},
        {"exportAuthInfo", Lookup::perMode, value_t::boolean, "", "false",
         "Write `.tmp/auth_info.json` (owner-only) with the port and tokens for local tools."},
        // A permission list of the wrong shape grants nothing, and the permission module says
        // so itself.
        {"nativeAllowList", Lookup::perMode, value_t::discarded, "array of strings", "",
         "Method names (`os.getEnv`) or whole modules (`os.*`) that may be called; `[]` allows "
         "none. Without it and without `nativeBlockList` every method may be called, and the "
         "runtime warns at start ([permissions](../guide/security.md#permissions))."},
        {"nativeBlockList", Lookup::perMode, value_t::discarded, "array of strings", "",
         "Methods or modules that may not be called; when present, the allow list is not "
         "consulted."},
        {"commandAllowList", Lookup::perMode, value_t::discarded, "array of wildcard patterns", "",
         "Programs the process methods may start, matched against the command's first word; "
         "`[]` allows every command."},
        {"filesystemScopes", Lookup::perMode, value_t::discarded,
         "object: path to \"read\", \"write\" or \"read-write\"", "",
         "Directories or files the filesystem methods may touch; without the key every path is "
         "allowed."},
        {"enableExtensions", Lookup::perMode, value_t::boolean, "", "false",
         "Start the configured [extensions](../api/extensions.md)."},
        {"extensions", Lookup::perMode, value_t::array, "array of objects", "",
         "Programs started with the runtime that connect back to it ([the members of an "
         "entry](#extension-entries))."},
        {"logging", Lookup::perMode, value_t::object, "", "see its members",
         "The log: [its members](#logging)."},
        {"dataLocation", Lookup::perMode, value_t::string, "", "\"app\"",
         "\"system\" keeps the log and `.tmp` in `$XDG_DATA_HOME/<applicationId>`; anything else "
         "in the application directory, when the user may write there ([an installed "
         "application](../guide/configuration.md#an-installed-application))."},
        {"storageLocation", Lookup::perMode, value_t::string, "", "\"app\"",
         "\"system\" keeps the key-value storage (`.storage`) in "
         "`$XDG_DATA_HOME/<applicationId>`; anything else in the application directory, "
         "whatever `dataLocation` says, when the user may write there."},
        {"systemEnvs", Lookup::perMode, value_t::object, "object of strings", "",
         "Environment variables set at start-up."},
        {"globalVariables", Lookup::perMode, value_t::object, "", "",
         "Published to pages as `CV_<name>` in the globals script."},
        {"singleInstance", Lookup::perMode, value_t::boolean, "", "false",
         "One instance per user (per mode: the sample keeps one window, "
         "`modes.window.singleInstance`, while its cloud mode serves as many as are started); a "
         "later launch hands its arguments to the running one and ends with status 0 ([one "
         "instance](../guide/desktop-applications.md#one-instance-and-links-that-open-the-"
         "application))."},
        {"windows", Lookup::perMode, value_t::object, "object of window entries", "",
         "The windows a page may open by id with `window.create`, each with its window options, "
         "`url`, `parent`, `modal`, `webProcess` and its own `nativeAllowList` and "
         "`nativeBlockList` ([more windows](../api/window.md#more-windows))."},
        {"protocols", Lookup::topLevel, value_t::array, "array of strings", "",
         "URL schemes the application opens (`[\"myapp\"]` for `myapp://...`): its package's "
         "desktop file declares them, and a launch's addresses of them reach pages as `urls` of "
         "`appOpen`."},
        {"fileTypes", Lookup::topLevel, value_t::array, "array of strings", "",
         "MIME types of the files the application opens (`[\"text/markdown\"]`), declared by "
         "its package's desktop file."},
        // What corvane-cli puts into the application's packages; it checks the members itself.
        {"package", Lookup::topLevel, value_t::object, "", "",
         "What `corvane-cli build --deb`, `--rpm` and `--tar` put into the package ([its "
         "members](../guide/desktop-applications.md#the-package-key)); the runtime reads only "
         "`displayName`, the application's name in the keyring and in the entry that starts it "
         "at login."},
        {"modes", Lookup::topLevel, value_t::object, "", "",
         "Per-mode values: `modes.cloud.port` wins over `port` in cloud mode, and so on. "
         "[`modes.window`](#window-options) also holds the window's options, "
         "[`modes.chrome`](#chrome-options) those of the chrome mode."},
        {"cli", Lookup::topLevel, value_t::object, "", "",
         "What the tools read beside the runtime: [its members](#cli)."},
        {"updater", Lookup::topLevel, value_t::object, "", "",
         "Signed updates of the application: [its members](#updater) and [the "
         "guide](../guide/updates.md)."},
    };
    return table;
}

const std::vector<Member>& windowOptions() {
    static const std::vector<Member> table{
        {"title", "string", "\"Corvanejs\"", "Window title."},
        {"width", "integer", "800",
         "Width of the window's content, inside the window manager's frame."},
        {"height", "integer", "600",
         "Height of the window's content, inside the window manager's frame, menu bar "
         "included."},
        {"minWidth", "integer", "-1", "The smallest width; -1: no limit."},
        {"minHeight", "integer", "-1", "The smallest height; -1: no limit."},
        {"maxWidth", "integer", "-1", "The largest width; -1: no limit."},
        {"maxHeight", "integer", "-1", "The largest height; -1: no limit."},
        {"resizable", "boolean", "true", "Whether the user may resize the window."},
        {"maximizable", "boolean", "", "Accepted; no effect on Linux."},
        {"x", "integer", "0", "Left edge of the frame, from the left of the main display."},
        {"y", "integer", "0", "Top edge of the frame, from the top of the main display."},
        {"center", "boolean", "false",
         "Centre the window on the main display (a saved place wins)."},
        {"maximize", "boolean", "false", "Start maximised."},
        {"fullScreen", "boolean", "false", "Start full screen."},
        {"hidden", "boolean", "false", "Start hidden."},
        {"alwaysOnTop", "boolean", "false", "Keep the window above other windows."},
        {"borderless", "boolean", "false", "Leave out the window manager's frame."},
        {"skipTaskbar", "boolean", "false", "Leave the window out of task bars."},
        {"transparent", "boolean", "false",
         "An RGBA window whose page background is transparent (seen through with a "
         "compositor)."},
        {"icon", "string", "",
         "Window icon: a path in the application's files (PNG, JPEG or another format the "
         "desktop's image loaders read; up to 8 MiB)."},
        {"enableInspector", "boolean", "false",
         "The web inspector (right-click, \"Inspect Element\")."},
        {"openInspectorOnStartup", "boolean", "true",
         "Open the inspector at start, when `enableInspector` is on too."},
        {"useSavedState", "boolean", "true",
         "Save the window's place when the application ends and restore it at the next start "
         "([the saved state](../api/window.md#the-saved-state))."},
        {"exitProcessOnClose", "boolean", "true",
         "false: closing the window sends `windowClose` and leaves the window open (when the "
         "server runs and the native API is on); the page decides."},
        {"extendUserAgentWith", "string", "",
         "Appended to the web view's user agent after a space."},
        {"injectGlobals", "boolean", "false",
         "Run the client globals script at the start of every page of the application "
         "(`CV_GINJECTED` is true). With the server on the window always does, since its pages "
         "get the access token only this way ([who gets the "
         "token](../guide/first-app.md#who-gets-the-token))."},
        {"injectClientLibrary", "boolean", "false",
         "Run `cli.clientLibrary` (a path in the application's files) after the globals at the "
         "start of every page of the application (`CV_CINJECTED`)."},
        {"injectScript", "string", "",
         "Run this file of the application at the start of every page of the application "
         "(`CV_SINJECTED`)."},
        {"newWindowPolicy", "string", "",
         "For links that open a new window (`target=\"_blank\"`): \"custom\" sends "
         "`newWindowRequest` with the address and stays; \"browser\" hands web and mail "
         "addresses (`http`, `https`, `mailto`) to the desktop's browser and opens nothing else; "
         "\"window\" opens a page of the application (a link or `window.open`) in a window of "
         "the runtime with the methods of the page that opened it ([more "
         "windows](../api/window.md#more-windows)); anything else, or none, opens nothing."},
        {"navigationPolicy", "string", "\"allow\"",
         "Where a page of another origin that the window's page goes to (a link, `location`, a "
         "form, a redirect) is shown: \"allow\" shows it in the window, without the token or "
         "anything injected; \"browser\" hands web and mail addresses to the desktop's browser, "
         "opens nothing else, and the window stays on its page. A value other than these two "
         "means \"browser\" ([pages of other origins](../api/window.md#pages-of-other-origins))."},
        {"navigationAllowList", "array of strings", "",
         "Origins (`\"https://login.example.com\"`) the window still shows under the \"browser\" "
         "policy."},
        {"permissions", "object", "all \"deny\"",
         "What a page's request for a permission gets: an object from permission names to "
         "\"deny\", \"allow\" or \"ask\" ([permissions](../api/window.md#permissions))."},
        {"downloadPolicy", "string", "\"ask\"",
         "Where a download the page starts goes: \"ask\" (the save dialog), \"folder\" (the "
         "user's download folder, under a name not taken yet) or \"deny\" (nowhere) "
         "([downloads](../api/window.md#downloads))."},
        {"zoomKeys", "boolean", "true",
         "Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the page (the page does not see those keys "
         "then)."},
        {"firstPaintTimeout", "integer", "30",
         "Seconds the main window's page may take to paint first while the window is shown, "
         "before the runtime takes the window for blank and starts it again with a safer "
         "renderer; 0 sets no time limit (a renderer that ends twice before the first paint "
         "still counts) ([windows that never stay "
         "blank](../api/window.md#windows-that-never-stay-blank))."},
        {"emitDropEvents", "boolean", "false",
         "Files dropped on the page are sent as `filesDropped` (a list of paths) instead of "
         "being opened."},
        {"useLogicalPixels", "boolean", "false",
         "Multiply `width` and `height` by the display's scale factor."},
        {"webviewArgs", "string", "", "Accepted and not used on Linux."},
    };
    return table;
}

const std::vector<Member>& chromeOptions() {
    // The browser of another operating system may be named beside this one's.
    static const std::vector<Member> table{
        {"width", "integer", "",
         "With `height`, the browser window's size (`--window-size=WIDTH,HEIGHT`)."},
        {"height", "integer", "", "With `width`, the browser window's size."},
        {"args", "string", "",
         "Appended to the browser's command line as shell text (`\"--lang=de '--title=two "
         "words'\"` quotes as a shell would)."},
        {"browserBinary", "string", "",
         "The browser to start; path placeholders such as `${CV_PATH}` are expanded, and a path "
         "that is not a regular file is skipped."},
        {"browserBinaryLinux", "string", "", "Wins over `browserBinary` on Linux."},
        {"browserBinaryDarwin", "string", "", "The browser on another system; not read on Linux."},
        {"browserBinaryWindows", "string", "", "The browser on another system; not read on Linux."},
    };
    return table;
}

const std::vector<Member>& loggingKeys() {
    static const std::vector<Member> table{
        {"enabled", "boolean", "true", "Whether the runtime logs at all."},
        {"writeToLogFile", "boolean", "true",
         "Append the log to `corvanejs.log` in the data directory, besides standard output."},
        {"format", "string", "\"%datetime %level %msg\"",
         "The layout of a log line, in the logging library's notation; the first lines of a "
         "run have it too. `%user`, `%host` and `%loc` (the runtime's own logging statement) "
         "may be added."},
    };
    return table;
}

// `bundleFiles` is read by corvane-cli, not by the runtime.
const std::vector<Member>& cliKeys() {
    static const std::vector<Member> table{
        {"resourcesPath", "string", "",
         "The application's resources folder, which `resources.getFiles` lists in directory "
         "mode."},
        {"clientLibrary", "string", "",
         "The client library window mode injects with `injectClientLibrary` (a path in the "
         "application's files)."},
        {"bundleFiles", "array of strings", "",
         "What `corvane-cli build` packs besides the configuration: paths in the folder such as "
         "`\"/www/\"`, which must exist ([building an application](../guide/building-apps.md)); "
         "without it, every file of the folder but a few."},
    };
    return table;
}

const std::vector<Member>& updaterKeys() {
    static const std::vector<Member> table{
        {"endpoints", "array of https addresses", "",
         "Where the release manifest is, tried in order, with the running version, the target "
         "and the kind of installation put in for their placeholders ([the "
         "guide](../guide/updates.md#configuration)). Its signature is read from the same "
         "address with `.minisig` after the path."},
        {"publicKeys", "array of strings", "",
         "The keys (the `RW...` lines of `corvane-cli keys new`) a manifest and its files must be "
         "signed by, or a next key one of them signed."},
        {"allowDowngrade", "boolean", "false",
         "Offer a release older than the running version instead of refusing it."},
        {"startTimeout", "integer (milliseconds, 1000 or more)", "30000",
         "How long a new version has to start before the previous one is put back."},
    };
    return table;
}

const std::vector<Member>& extensionKeys() {
    static const std::vector<Member> table{
        {"id", "string", "",
         "The extension's id, which it connects with (`?extensionId=ID`); an entry without one "
         "is skipped."},
        {"command", "string", "",
         "What starts it, run through `/bin/sh -c` with path placeholders such as `${CV_PATH}` "
         "replaced; an entry without a command only admits its id (a program started some other "
         "way)."},
        {"commandLinux", "string", "", "Wins over `command` on Linux."},
        {"commandDarwin", "string", "", "The command on another system; not read on Linux."},
        {"commandWindows", "string", "", "The command on another system; not read on Linux."},
    };
    return table;
}

namespace {

std::string lowered(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool contains(const std::vector<Member>& members, const std::string& name) {
    return std::any_of(members.begin(), members.end(),
                       [&](const Member& member) { return name == member.name; });
}

std::vector<std::string> names(const std::vector<Member>& members) {
    std::vector<std::string> result;
    for (const auto& member : members) {
        result.push_back(member.name);
    }
    return result;
}

const Key* findKey(const std::string& name) {
    for (const auto& key : keys()) {
        if (name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

bool hasType(const json& value, value_t type) {
    if (type == value_t::number_integer) {
        return value.is_number_integer();
    }
    return value.type() == type;
}

std::string wrongType(const std::string& path, value_t type, const json& value) {
    return "Configuration key " + path + " should be " + json(type).type_name() + " but is " +
           value.type_name() + "; its value is ignored.";
}

std::string unknownKey(const std::string& path, const std::string& name,
                       const std::vector<std::string>& known) {
    std::string text = "Configuration key " + path + " is unknown and has no effect.";
    if (std::string near = nearest(name, known); !near.empty()) {
        return text + " Did you mean " + near + "?";
    }
    if (contains(windowOptions(), name)) {
        return text + " It is a window option: it belongs in modes.window.";
    }
    if (contains(chromeOptions(), name)) {
        return text + " It is an option of the chrome mode: it belongs in modes.chrome.";
    }
    return text;
}

// The members of an object whose keys are a fixed list (logging, cli, an extension entry).
void checkMembers(const json& object, const std::string& where, const std::vector<Member>& known,
                  std::vector<std::string>& out) {
    if (!object.is_object()) {
        return;
    }
    for (const auto& [name, value] : object.items()) {
        if (!contains(known, name)) {
            out.push_back(unknownKey(where + name, name, names(known)));
        }
    }
}

void checkOptions(const json& object, const std::string& where, const std::string& mode,
                  std::vector<std::string>& out);

void checkModes(const json& modes, std::vector<std::string>& out) {
    const auto& names = helpers::getModes();
    for (const auto& [name, value] : modes.items()) {
        std::string path = "modes." + name;
        if (!contains(names, name)) {
            out.push_back(unknownKey(path, name, names));
        } else if (value.is_object()) {
            checkOptions(value, path + ".", name, out);
        } else if (!value.is_null()) {
            out.push_back(wrongType(path, value_t::object, value));
        }
    }
}

// The options at the top level (`mode` empty) or in the object of one mode.
void checkOptions(const json& object, const std::string& where, const std::string& mode,
                  std::vector<std::string>& out) {
    for (const auto& [name, value] : object.items()) {
        std::string path = where + name;
        if (const Key* key = findKey(name)) {
            if (!mode.empty() && key->lookup == Lookup::topLevel) {
                out.push_back("Configuration key " + path +
                              " is read only at the top level of the configuration; here it "
                              "has no effect.");
                continue;
            }
            if (value.is_null()) {
                continue;
            }
            if (key->type != value_t::discarded && !hasType(value, key->type)) {
                out.push_back(wrongType(path, key->type, value));
            } else if (name == "logging") {
                checkMembers(value, path + ".", loggingKeys(), out);
            } else if (name == "cli") {
                checkMembers(value, path + ".", cliKeys(), out);
            } else if (name == "updater") {
                checkMembers(value, path + ".", updaterKeys(), out);
            } else if (name == "modes") {
                checkModes(value, out);
            } else if (name == "extensions") {
                for (size_t i = 0; i < value.size(); ++i) {
                    checkMembers(value[i], path + "[" + std::to_string(i) + "].", extensionKeys(),
                                 out);
                }
            }
            continue;
        }
        if ((mode == "window" && contains(windowOptions(), name)) ||
            (mode == "chrome" && contains(chromeOptions(), name))) {
            continue;
        }
        std::vector<std::string> known;
        for (const auto& key : keys()) {
            if (mode.empty() || key.lookup == Lookup::perMode) {
                known.push_back(key.name);
            }
        }
        if (mode == "window" || mode == "chrome") {
            auto options = names(mode == "window" ? windowOptions() : chromeOptions());
            known.insert(known.end(), options.begin(), options.end());
        }
        out.push_back(unknownKey(path, name, known));
    }
}

} // namespace

std::string nearest(const std::string& name, const std::vector<std::string>& known) {
    // One slip in a short name, up to three in a long one.
    size_t allowed = name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
    std::string target = lowered(name);
    std::string best;
    size_t bestDistance = allowed + 1;
    for (const auto& candidate : known) {
        size_t distance = editDistance(target, lowered(candidate));
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<std::string> check(const json& config) {
    std::vector<std::string> out;
    if (config.is_object()) {
        checkOptions(config, "", "", out);
    }
    return out;
}

} // namespace configkeys
