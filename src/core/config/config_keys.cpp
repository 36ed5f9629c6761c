#include "core/config/config_keys.h"

#include "core/config/modes.h"

#include <algorithm>
#include <cctype>

using json = nlohmann::json;
using value_t = nlohmann::json::value_t;

namespace configkeys {

const std::vector<Key>& keys() {
    static const std::vector<Key> table{
        {"applicationId", Lookup::topLevel, value_t::string},
        {"version", Lookup::topLevel, value_t::discarded},
        {"defaultMode", Lookup::topLevel, value_t::string},
        {"tryFallbackModes", Lookup::topLevel, value_t::boolean},
        {"url", Lookup::perMode, value_t::string},
        {"devUrl", Lookup::perMode, value_t::string},
        {"port", Lookup::perMode, value_t::number_integer},
        {"enableServer", Lookup::perMode, value_t::boolean},
        {"documentRoot", Lookup::perMode, value_t::string},
        {"singlePageServe", Lookup::perMode, value_t::boolean},
        {"serverHeaders", Lookup::perMode, value_t::object},
        {"enableNativeAPI", Lookup::perMode, value_t::boolean},
        {"tokenSecurity", Lookup::perMode, value_t::string},
        {"exportAuthInfo", Lookup::perMode, value_t::boolean},
        // A permission list of the wrong shape grants nothing, and the permission module says
        // so itself.
        {"nativeAllowList", Lookup::perMode, value_t::discarded},
        {"nativeBlockList", Lookup::perMode, value_t::discarded},
        {"commandAllowList", Lookup::perMode, value_t::discarded},
        {"filesystemScopes", Lookup::perMode, value_t::discarded},
        {"enableExtensions", Lookup::perMode, value_t::boolean},
        {"extensions", Lookup::perMode, value_t::array},
        {"logging", Lookup::perMode, value_t::object},
        {"dataLocation", Lookup::perMode, value_t::string},
        {"storageLocation", Lookup::perMode, value_t::string},
        {"systemEnvs", Lookup::perMode, value_t::object},
        {"globalVariables", Lookup::perMode, value_t::object},
        {"singleInstance", Lookup::perMode, value_t::boolean},
        {"protocols", Lookup::topLevel, value_t::array},
        {"fileTypes", Lookup::topLevel, value_t::array},
        // What corvane-cli puts into the application's packages; it checks the members itself.
        {"package", Lookup::topLevel, value_t::object},
        {"modes", Lookup::topLevel, value_t::object},
        {"cli", Lookup::topLevel, value_t::object},
        {"updater", Lookup::topLevel, value_t::object},
    };
    return table;
}

const std::vector<std::string>& windowOptions() {
    static const std::vector<std::string> names{"title",
                                                "width",
                                                "height",
                                                "minWidth",
                                                "minHeight",
                                                "maxWidth",
                                                "maxHeight",
                                                "resizable",
                                                "maximizable",
                                                "x",
                                                "y",
                                                "center",
                                                "maximize",
                                                "fullScreen",
                                                "hidden",
                                                "alwaysOnTop",
                                                "borderless",
                                                "skipTaskbar",
                                                "transparent",
                                                "icon",
                                                "enableInspector",
                                                "openInspectorOnStartup",
                                                "useSavedState",
                                                "exitProcessOnClose",
                                                "extendUserAgentWith",
                                                "injectGlobals",
                                                "injectClientLibrary",
                                                "injectScript",
                                                "newWindowPolicy",
                                                "navigationPolicy",
                                                "navigationAllowList",
                                                "permissions",
                                                "downloadPolicy",
                                                "zoomKeys",
                                                "emitDropEvents",
                                                "useLogicalPixels",
                                                "webviewArgs"};
    return names;
}

const std::vector<std::string>& chromeOptions() {
    // The browser of another operating system may be named beside this one's.
    static const std::vector<std::string> names{"width",
                                                "height",
                                                "args",
                                                "browserBinary",
                                                "browserBinaryLinux",
                                                "browserBinaryDarwin",
                                                "browserBinaryWindows"};
    return names;
}

const std::vector<std::string>& loggingKeys() {
    static const std::vector<std::string> names{"enabled", "writeToLogFile", "format"};
    return names;
}

// `bundleFiles` is read by corvane-cli, not by the runtime.
const std::vector<std::string>& cliKeys() {
    static const std::vector<std::string> names{"resourcesPath", "clientLibrary", "bundleFiles"};
    return names;
}

const std::vector<std::string>& updaterKeys() {
    static const std::vector<std::string> names{"endpoints", "publicKeys", "allowDowngrade",
                                                "startTimeout"};
    return names;
}

const std::vector<std::string>& extensionKeys() {
    static const std::vector<std::string> names{"id", "command", "commandLinux", "commandDarwin",
                                                "commandWindows"};
    return names;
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
void checkMembers(const json& object, const std::string& where,
                  const std::vector<std::string>& known, std::vector<std::string>& out) {
    if (!object.is_object()) {
        return;
    }
    for (const auto& [name, value] : object.items()) {
        if (!contains(known, name)) {
            out.push_back(unknownKey(where + name, name, known));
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
        const auto& options = mode == "window"   ? windowOptions()
                              : mode == "chrome" ? chromeOptions()
                                                 : std::vector<std::string>{};
        known.insert(known.end(), options.begin(), options.end());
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
