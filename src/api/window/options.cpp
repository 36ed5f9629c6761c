// The window's options as the configuration gives them, and the limits of a window's size.
#include "api/window/window.h"
#include "core/config/settings.h"
#include "core/log.h"
#include "core/text/json_read.h"

#include <map>

using json = nlohmann::json;

namespace window {
namespace {

// Larger windows than the window system can address are refused.
constexpr int kMaxWindowSize = 32767;

// The option `key` when it holds a value of type T; a value of another type is logged and
// ignored, as the configuration's other options are.
template <typename T>
void readOption(const json& options, const char* key, T& target,
                const std::string& where = "modes.window") {
    if (!options.is_object() || !options.contains(key) || options[key].is_null()) {
        return;
    }
    if (auto value = helpers::as<T>(options[key])) {
        target = std::move(*value);
        return;
    }
    debug::log(debug::WARNING, "Configuration key " + where + "." + key +
                                   " has a value of the wrong type; it is ignored.");
}

} // namespace

bool __isValidSize(long long value, int lowest) {
    return value == -1 || (value >= lowest && value <= kMaxWindowSize);
}

const char* __invalidSizeField(const SizeOptions& size) {
    if (!__isValidSize(size.width, 1)) {
        return "width";
    }
    if (!__isValidSize(size.height, 1)) {
        return "height";
    }
    if (!__isValidSize(size.minWidth, 0)) {
        return "minWidth";
    }
    if (!__isValidSize(size.minHeight, 0)) {
        return "minHeight";
    }
    if (!__isValidSize(size.maxWidth, 1)) {
        return "maxWidth";
    }
    if (!__isValidSize(size.maxHeight, 1)) {
        return "maxHeight";
    }
    if (size.minWidth != -1 && size.maxWidth != -1 && size.minWidth > size.maxWidth) {
        return "minWidth";
    }
    if (size.minHeight != -1 && size.maxHeight != -1 && size.minHeight > size.maxHeight) {
        return "minHeight";
    }
    return nullptr;
}

SizeOptions __jsonToSizeOptions(const json& input, bool useDefaultRect) {
    SizeOptions size;
    if (useDefaultRect) {
        size.width = 800;
        size.height = 600;
    }
    readOption(input, "width", size.width);
    readOption(input, "height", size.height);
    readOption(input, "minWidth", size.minWidth);
    readOption(input, "minHeight", size.minHeight);
    readOption(input, "maxWidth", size.maxWidth);
    readOption(input, "maxHeight", size.maxHeight);
    readOption(input, "resizable", size.resizable);
    return size;
}

json __sizeOptionsToJson(const SizeOptions& size) {
    return {{"width", size.width},        {"height", size.height},
            {"minWidth", size.minWidth},  {"minHeight", size.minHeight},
            {"maxWidth", size.maxWidth},  {"maxHeight", size.maxHeight},
            {"resizable", size.resizable}};
}

WindowOptions __readOptions(const json& options, const std::string& where) {
    WindowOptions read;
    read.url = settings::kHomePageUrl;
    read.sizeOptions = __jsonToSizeOptions(options, true);
    if (const char* field = __invalidSizeField(read.sizeOptions)) {
        debug::log(debug::WARNING, "Configuration key " + where + "." + field +
                                       " is out of range; the window's default sizes are used.");
        read.sizeOptions = SizeOptions{800, 600, -1, -1, -1, -1, read.sizeOptions.resizable};
    }
    readOption(options, "x", read.x, where);
    readOption(options, "useLogicalPixels", read.useLogicalPixels, where);
    readOption(options, "y", read.y, where);
    readOption(options, "fullScreen", read.fullScreen, where);
    readOption(options, "alwaysOnTop", read.alwaysOnTop, where);
    readOption(options, "title", read.title, where);
    readOption(options, "url", read.url, where);
    readOption(options, "icon", read.icon, where);
    readOption(options, "extendUserAgentWith", read.extendUserAgentWith, where);
    readOption(options, "injectScript", read.injectScript, where);
    readOption(options, "enableInspector", read.enableInspector, where);
    readOption(options, "openInspectorOnStartup", read.openInspectorOnStartup, where);
    readOption(options, "borderless", read.borderless, where);
    readOption(options, "maximize", read.maximize, where);
    readOption(options, "hidden", read.hidden, where);
    readOption(options, "center", read.center, where);
    readOption(options, "transparent", read.transparent, where);
    readOption(options, "exitProcessOnClose", read.exitProcessOnClose, where);
    readOption(options, "useSavedState", read.useSavedState, where);
    readOption(options, "injectGlobals", read.injectGlobals, where);
    readOption(options, "injectClientLibrary", read.injectClientLibrary, where);
    readOption(options, "webviewArgs", read.webviewArgs, where);
    readOption(options, "skipTaskbar", read.skipTaskbar, where);
    readOption(options, "emitDropEvents", read.emitDropEvents, where);
    readOption(options, "zoomKeys", read.zoomKeys, where);
    readOption(options, "firstPaintTimeout", read.firstPaintTimeout, where);
    if (read.firstPaintTimeout < 0) {
        debug::log(debug::WARNING,
                   "Configuration key " + where +
                       ".firstPaintTimeout is negative; 0 (no time limit) applies.");
        read.firstPaintTimeout = 0;
    }
    std::string policy;
    readOption(options, "newWindowPolicy", policy, where);
    read.newWindowPolicy = policy == "browser"  ? newWindowBrowser
                           : policy == "custom" ? newWindowCustom
                           : policy == "window" ? newWindowWindow
                                                : newWindowDefault;
    std::string navigation;
    readOption(options, "navigationPolicy", navigation, where);
    if (!navigation.empty() && navigation != "allow" && navigation != "browser") {
        debug::log(debug::WARNING, "Configuration key " + where + ".navigationPolicy \"" +
                                       navigation +
                                       "\" is neither \"allow\" nor \"browser\"; "
                                       "\"browser\" applies.");
    }
    // A misspelt policy must not leave the window more open than the application asked.
    read.navigationPolicy =
        navigation.empty() || navigation == "allow" ? navigationAllow : navigationBrowser;
    json allowed = json::array();
    readOption(options, "navigationAllowList", allowed, where);
    for (const auto& entry : allowed.is_array() ? allowed : json::array({allowed})) {
        std::string origin = settings::originOf(entry.is_string() ? entry.get<std::string>() : "");
        if (origin.empty()) {
            debug::log(debug::WARNING, "Configuration key " + where +
                                           ".navigationAllowList: " + entry.dump().substr(0, 200) +
                                           " is not a web origin; it is ignored.");
        } else {
            read.navigationAllowList.push_back(origin);
        }
    }
    std::string downloads;
    readOption(options, "downloadPolicy", downloads, where);
    read.downloadPolicy = downloads == "folder" ? downloadFolder
                          : downloads == "deny" ? downloadDeny
                                                : downloadAsk;
    if (!downloads.empty() && downloads != "ask" && downloads != "folder" && downloads != "deny") {
        debug::log(debug::WARNING, "Configuration key " + where + ".downloadPolicy \"" + downloads +
                                       "\" is not \"ask\", \"folder\" or \"deny\"; "
                                       "the save dialog asks.");
    }
    json permissions = json::object();
    readOption(options, "permissions", permissions, where);
    for (const auto& [name, answer] : permissions.items()) {
        static const std::map<std::string, int> answers{
            {"deny", permissionDeny}, {"allow", permissionAllow}, {"ask", permissionAsk}};
        auto known = answer.is_string() ? answers.find(answer.get<std::string>()) : answers.end();
        if (!permissionNames().count(name) || known == answers.end()) {
            debug::log(debug::WARNING, "Configuration key " + where + ".permissions: \"" + name +
                                           "\": " + answer.dump().substr(0, 100) +
                                           " is not a known permission with \"deny\", "
                                           "\"allow\" or \"ask\"; it is denied.");
            continue;
        }
        read.permissions[name] = known->second;
    }
    return read;
}

const std::map<std::string, std::string>& permissionNames() {
    static const std::map<std::string, std::string> names{
        {"geolocation", "know your location"},
        {"notifications", "show notifications"},
        {"camera", "use your camera"},
        {"microphone", "use your microphone"},
        {"screenCapture", "record your screen"},
        {"clipboardRead", "read your clipboard"},
        {"pointerLock", "capture your mouse pointer"},
        {"deviceInfo", "list your cameras and microphones"},
        {"mediaKeySystem", "play protected media"},
        {"websiteDataAccess", "use its data while embedded in another site"},
        {"mediaPlugins", "install media plug-ins"},
    };
    return names;
}

} // namespace window
