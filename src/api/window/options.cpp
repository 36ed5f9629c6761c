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
void readOption(const json& options, const char* key, T& target) {
    if (!options.is_object() || !options.contains(key) || options[key].is_null()) {
        return;
    }
    if (auto value = helpers::as<T>(options[key])) {
        target = std::move(*value);
        return;
    }
    debug::log(debug::WARNING, std::string("Configuration key modes.window.") + key +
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

WindowOptions __readOptions(const json& options) {
    WindowOptions read;
    read.url = settings::kHomePageUrl;
    read.sizeOptions = __jsonToSizeOptions(options, true);
    if (const char* field = __invalidSizeField(read.sizeOptions)) {
        debug::log(debug::WARNING, std::string("Configuration key modes.window.") + field +
                                       " is out of range; the window's default sizes are used.");
        read.sizeOptions = SizeOptions{800, 600, -1, -1, -1, -1, read.sizeOptions.resizable};
    }
    readOption(options, "x", read.x);
    readOption(options, "useLogicalPixels", read.useLogicalPixels);
    readOption(options, "y", read.y);
    readOption(options, "fullScreen", read.fullScreen);
    readOption(options, "alwaysOnTop", read.alwaysOnTop);
    readOption(options, "title", read.title);
    readOption(options, "url", read.url);
    readOption(options, "icon", read.icon);
    readOption(options, "extendUserAgentWith", read.extendUserAgentWith);
    readOption(options, "injectScript", read.injectScript);
    readOption(options, "enableInspector", read.enableInspector);
    readOption(options, "openInspectorOnStartup", read.openInspectorOnStartup);
    readOption(options, "borderless", read.borderless);
    readOption(options, "maximize", read.maximize);
    readOption(options, "hidden", read.hidden);
    readOption(options, "center", read.center);
    readOption(options, "transparent", read.transparent);
    readOption(options, "exitProcessOnClose", read.exitProcessOnClose);
    readOption(options, "useSavedState", read.useSavedState);
    readOption(options, "injectGlobals", read.injectGlobals);
    readOption(options, "injectClientLibrary", read.injectClientLibrary);
    readOption(options, "webviewArgs", read.webviewArgs);
    readOption(options, "skipTaskbar", read.skipTaskbar);
    readOption(options, "emitDropEvents", read.emitDropEvents);
    readOption(options, "zoomKeys", read.zoomKeys);
    std::string policy;
    readOption(options, "newWindowPolicy", policy);
    read.newWindowPolicy = policy == "browser"  ? newWindowBrowser
                           : policy == "custom" ? newWindowCustom
                                                : newWindowDefault;
    std::string navigation;
    readOption(options, "navigationPolicy", navigation);
    if (!navigation.empty() && navigation != "allow" && navigation != "browser") {
        debug::log(debug::WARNING, "Configuration key modes.window.navigationPolicy \"" +
                                       navigation +
                                       "\" is neither \"allow\" nor \"browser\"; "
                                       "\"browser\" applies.");
    }
    // A misspelt policy must not leave the window more open than the application asked.
    read.navigationPolicy =
        navigation.empty() || navigation == "allow" ? navigationAllow : navigationBrowser;
    json allowed = json::array();
    readOption(options, "navigationAllowList", allowed);
    for (const auto& entry : allowed.is_array() ? allowed : json::array({allowed})) {
        std::string origin = settings::originOf(entry.is_string() ? entry.get<std::string>() : "");
        if (origin.empty()) {
            debug::log(debug::WARNING, "Configuration key modes.window.navigationAllowList: " +
                                           entry.dump().substr(0, 200) +
                                           " is not a web origin; it is ignored.");
        } else {
            read.navigationAllowList.push_back(origin);
        }
    }
    std::string downloads;
    readOption(options, "downloadPolicy", downloads);
    read.downloadPolicy = downloads == "folder" ? downloadFolder
                          : downloads == "deny" ? downloadDeny
                                                : downloadAsk;
    if (!downloads.empty() && downloads != "ask" && downloads != "folder" && downloads != "deny") {
        debug::log(debug::WARNING, "Configuration key modes.window.downloadPolicy \"" + downloads +
                                       "\" is not \"ask\", \"folder\" or \"deny\"; "
                                       "the save dialog asks.");
    }
    json permissions = json::object();
    readOption(options, "permissions", permissions);
    for (const auto& [name, answer] : permissions.items()) {
        static const std::map<std::string, int> answers{
            {"deny", permissionDeny}, {"allow", permissionAllow}, {"ask", permissionAsk}};
        auto known = answer.is_string() ? answers.find(answer.get<std::string>()) : answers.end();
        if (!permissionNames().count(name) || known == answers.end()) {
            debug::log(debug::WARNING, "Configuration key modes.window.permissions: \"" + name +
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
