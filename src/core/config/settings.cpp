#include "core/config/settings.h"

#include "core/config/config_keys.h"
#include "core/config/modes.h"
#include "core/errors.h"
#include "core/files/files.h"
#include "core/files/resources.h"
#include "core/log.h"
#include "core/system/user.h"
#include "core/text/text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>

using json = nlohmann::json;

namespace settings {

const char* const kHomePageUrl = "about:blank";

namespace {

// The options are written during start-up and, later, only by setPort and setMode (the mode
// fallback runs while the server thread already reads them): one lock, readers share it.
std::shared_mutex optionsLock;
json options;
// enableNativeAPI for the current mode, which every native call asks for: kept beside the
// options and updated with them, so that a call reads a flag instead of looking the key up.
std::atomic<bool> nativeApiEnabled{false};
json globalArgs;
std::string appPath;
std::string systemDataPath;
std::string appDataPath;
std::string configFile = "/corvane.config.json";
std::string localeName;
std::vector<ConfigOverride> configOverrides;
bool devExtensionRequested = false;
bool watchRequested = false;
bool automationRequested = false;
resources::ResourceMode resourceMode = resources::ResourceModeEmbedded;
std::string configError;
std::vector<std::string> configWarnings;
bool appPathWritable = true;
std::string dataNotice;

struct Flag {
    const char* pointer;
    const char* type;
    bool allModes;
};

const std::map<std::string, Flag>& flagTable() {
    static const std::map<std::string, Flag> table{
        {"--mode", {"/defaultMode", "string", false}},
        {"--try-fallback-modes", {"/tryFallbackModes", "bool", false}},
        {"--url", {"/url", "string", true}},
        {"--dev-url", {"/devUrl", "string", true}},
        {"--document-root", {"/documentRoot", "string", true}},
        {"--port", {"/port", "int", true}},
        {"--logging-enabled", {"/logging/enabled", "bool", true}},
        {"--logging-write-to-log-file", {"/logging/writeToLogFile", "bool", true}},
        {"--enable-server", {"/enableServer", "bool", true}},
        {"--enable-native-api", {"/enableNativeAPI", "bool", true}},
        {"--single-page-serve", {"/singlePageServe", "bool", true}},
        {"--enable-extensions", {"/enableExtensions", "bool", true}},
        {"--export-auth-info", {"/exportAuthInfo", "bool", true}},
        {"--data-location", {"/dataLocation", "string", false}},
        {"--storage-location", {"/storageLocation", "string", false}},
        {"--window-title", {"/modes/window/title", "string", false}},
        {"--window-width", {"/modes/window/width", "int", false}},
        {"--window-height", {"/modes/window/height", "int", false}},
        {"--window-min-width", {"/modes/window/minWidth", "int", false}},
        {"--window-min-height", {"/modes/window/minHeight", "int", false}},
        {"--window-max-width", {"/modes/window/maxWidth", "int", false}},
        {"--window-max-height", {"/modes/window/maxHeight", "int", false}},
        {"--window-x", {"/modes/window/x", "int", false}},
        {"--window-y", {"/modes/window/y", "int", false}},
        {"--window-full-screen", {"/modes/window/fullScreen", "bool", false}},
        {"--window-always-on-top", {"/modes/window/alwaysOnTop", "bool", false}},
        {"--window-enable-inspector", {"/modes/window/enableInspector", "bool", false}},
        {"--window-open-inspector-on-startup",
         {"/modes/window/openInspectorOnStartup", "bool", false}},
        {"--window-borderless", {"/modes/window/borderless", "bool", false}},
        {"--window-maximize", {"/modes/window/maximize", "bool", false}},
        {"--window-hidden", {"/modes/window/hidden", "bool", false}},
        {"--window-resizable", {"/modes/window/resizable", "bool", false}},
        {"--window-maximizable", {"/modes/window/maximizable", "bool", false}},
        {"--window-center", {"/modes/window/center", "bool", false}},
        {"--window-transparent", {"/modes/window/transparent", "bool", false}},
        {"--window-skip-taskbar", {"/modes/window/skipTaskbar", "bool", false}},
        {"--window-exit-process-on-close", {"/modes/window/exitProcessOnClose", "bool", false}},
        {"--window-use-saved-state", {"/modes/window/useSavedState", "bool", false}},
        {"--window-icon", {"/modes/window/icon", "string", false}},
        {"--window-extend-user-agent-with", {"/modes/window/extendUserAgentWith", "string", false}},
        {"--window-inject-globals", {"/modes/window/injectGlobals", "bool", false}},
        {"--window-inject-client-library", {"/modes/window/injectClientLibrary", "bool", false}},
        {"--window-inject-script", {"/modes/window/injectScript", "string", false}},
        {"--chrome-width", {"/modes/chrome/width", "int", false}},
        {"--chrome-height", {"/modes/chrome/height", "int", false}},
        {"--chrome-args", {"/modes/chrome/args", "string", false}},
        {"--chrome-browser-binary", {"/modes/chrome/browserBinary", "string", false}},
    };
    return table;
}

// Base-10 integer with optional leading space and sign, stopping at the first non-digit
// ("8080px" is 8080). Nothing when no digit starts the text or the value does not fit an int.
// Any other text gives window mode; a user who wrote "kiosk" should hear so.
void warnAboutUnknownMode(const json& config) {
    auto mode = config.find("defaultMode");
    if (mode == config.end() || !mode->is_string()) {
        return;
    }
    const auto& modes = helpers::getModes();
    if (std::find(modes.begin(), modes.end(), mode->get_ref<const std::string&>()) == modes.end()) {
        configWarnings.push_back("defaultMode \"" + mode->get<std::string>() +
                                 "\" is not a mode; the window mode is used. The modes are "
                                 "\"window\", \"browser\", \"cloud\" and \"chrome\".");
    }
}

std::optional<int> parseIntPrefix(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<json> convertOverride(const ConfigOverride& item) {
    if (item.convertTo == "int") {
        auto number = parseIntPrefix(item.value);
        if (!number) {
            return std::nullopt;
        }
        return json(*number);
    }
    if (item.convertTo == "bool") {
        return json(item.value == "true");
    }
    return json(item.value);
}

// Creates the missing objects on the way to `path`. False when a value that is not an object
// stands in the way (for example `modes` given as a string).
bool makeParents(json& root, const std::string& path) {
    json::json_pointer pointer(path);
    json* node = &root;
    std::vector<std::string> tokens;
    for (auto parent = pointer.parent_pointer(); !parent.empty();
         parent = parent.parent_pointer()) {
        tokens.insert(tokens.begin(), parent.back());
    }
    for (const auto& token : tokens) {
        if (!node->is_object()) {
            return false;
        }
        json& child = (*node)[token];
        if (child.is_null()) {
            child = json::object();
        }
        node = &child;
    }
    return node->is_object();
}

void applyOverrides(json& config) {
    json patch = json::array();
    for (const auto& item : configOverrides) {
        auto value = convertOverride(item);
        if (!value) {
            debug::log(debug::ERROR, "The command-line value \"" + item.value + "\" for " +
                                         item.path + " is not an integer; it is ignored.");
            continue;
        }
        json::json_pointer pointer(item.path);
        bool present = config.contains(pointer) && !config.at(pointer).is_null();
        if (!makeParents(config, item.path)) {
            debug::log(debug::ERROR, "The command-line override of " + item.path +
                                         " cannot be applied: the configuration holds a value "
                                         "that is not an object on its way; it is ignored.");
            continue;
        }
        patch.push_back(
            {{"op", present ? "replace" : "add"}, {"path", item.path}, {"value", *value}});
    }
    if (patch.empty()) {
        return;
    }
    try {
        config = config.patch(patch);
    } catch (const json::exception& error) {
        debug::log(debug::ERROR,
                   std::string("The command-line overrides cannot be applied: ") + error.what());
    }
}

// The value of `key` for `mode` inside `config`, or null when there is none.
const json* findOption(const json& config, const std::string& key, const std::string& mode) {
    if (!config.is_object()) {
        return nullptr;
    }
    auto modes = config.find("modes");
    if (modes != config.end() && modes->is_object()) {
        auto modeOptions = modes->find(mode);
        if (modeOptions != modes->end() && modeOptions->is_object()) {
            auto value = modeOptions->find(key);
            if (value != modeOptions->end() && !value->is_null()) {
                return &*value;
            }
        }
    }
    auto value = config.find(key);
    return value != config.end() ? &*value : nullptr;
}

json lookup(const json& config, const std::string& key, const std::string& mode) {
    const json* value = findOption(config, key, mode);
    return value ? *value : json(nullptr);
}

AppMode modeOf(const json& config) {
    auto it = config.is_object() ? config.find("defaultMode") : config.end();
    if (it == config.end() || !it->is_string()) {
        return window;
    }
    const auto& name = it->get_ref<const std::string&>();
    const auto& modes = helpers::getModes();
    for (size_t i = 0; i < modes.size(); ++i) {
        if (modes[i] == name) {
            return static_cast<AppMode>(i);
        }
    }
    return window;
}

// With the options' lock held for writing, after every change of them.
void optionsChanged() {
    const json* value =
        findOption(options, "enableNativeAPI", helpers::appModeToStr(modeOf(options)));
    nativeApiEnabled = value && value->is_boolean() && value->get<bool>();
}

} // namespace

void setGlobalArgs(const json& args) {
    globalArgs = args;
    bool first = true;
    for (const auto& item : args) {
        std::string arg = item.is_string() ? item.get<std::string>() : std::string();
        CliArg cliArg = _parseArg(arg);
        if (first) {
            appPath = fs::getDirectoryName(arg);
            first = false;
        }
        if (cliArg.key == "--load-dir-res") {
            resourceMode = resources::ResourceModeDir;
        } else if (cliArg.key == "--res-mode") {
            if (cliArg.value == "directory") {
                resourceMode = resources::ResourceModeDir;
            } else if (cliArg.value == "bundle") {
                resourceMode = resources::ResourceModeBundle;
            } else if (cliArg.value == "embedded") {
                resourceMode = resources::ResourceModeEmbedded;
            }
        } else if (cliArg.key == "--path") {
            appPath = cliArg.value;
        } else if (cliArg.key == "--config-file") {
            configFile = cliArg.value;
        } else if (cliArg.key == "--watch") {
            watchRequested = cliArg.value.empty() || cliArg.value == "true";
        } else if (cliArg.key == "--automation") {
            automationRequested = cliArg.value.empty() || cliArg.value == "true";
        } else if (cliArg.key == "--cor-dev-extension" &&
                   resourceMode == resources::ResourceModeDir) {
            devExtensionRequested = true;
        } else {
            applyConfigOverride(cliArg);
        }
    }
}

bool isRuntimeFlag(const std::string& arg) {
    static const char* const startUp[] = {"--load-dir-res", "--res-mode", "--path",
                                          "--config-file",  "--watch",    "--cor-dev-extension",
                                          "--automation"};
    std::string key = _parseArg(arg).key;
    return flagTable().count(key) != 0 ||
           std::find(std::begin(startUp), std::end(startUp), key) != std::end(startUp);
}

CliArg _parseArg(const std::string& arg) {
    auto pieces = helpers::splitTwo(arg, '=');
    if (pieces.size() == 2 && !pieces[1].empty()) {
        return {pieces[0], pieces[1]};
    }
    return {arg, ""};
}

std::vector<std::pair<std::string, std::string>> getConfigFlags() {
    std::vector<std::pair<std::string, std::string>> flags;
    for (const auto& [name, flag] : flagTable()) {
        flags.emplace_back(name, flag.pointer);
    }
    return flags;
}

void applyConfigOverride(const CliArg& arg) {
    const auto& table = flagTable();
    auto flag = table.find(arg.key);
    if (flag == table.end()) {
        return;
    }
    if (arg.key == "--mode") {
        const auto& modes = helpers::getModes();
        if (std::find(modes.begin(), modes.end(), arg.value) == modes.end()) {
            debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_CF_UNSUPMD, arg.value));
            return;
        }
    }
    ConfigOverride item{flag->second.pointer, arg.value, flag->second.type};
    if (item.convertTo == "bool" && item.value.empty()) {
        item.value = "true";
    }
    configOverrides.push_back(item);
    if (flag->second.allModes) {
        for (const auto& mode : helpers::getModes()) {
            ConfigOverride copy = item;
            copy.path = "/modes/" + mode + item.path;
            configOverrides.push_back(copy);
        }
    }
}

bool init() {
    localeName = os::getLocaleInfo().locale;
    json config = json::object();
    fs::FileReaderResult file = resources::getFile(configFile, {-1, -1});
    if (file.status != errors::CE_ST_OK) {
        debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_CF_UNBLDCF, configFile));
    } else {
        try {
            config = json::parse(file.data, nullptr, true, false);
        } catch (const json::exception& error) {
            // Start-up reports it once the log file is known. The parser's own text names the
            // line and column: "[json.exception.parse_error.101] parse error at line 3, column
            // 5: ...".
            std::string reason = error.what();
            if (size_t tag = reason.find("] "); tag != std::string::npos) {
                reason.erase(0, tag + 2);
            }
            configError =
                "The configuration file " + resources::describePath(configFile) +
                " is not valid JSON (comments and trailing commas are not allowed): " + reason;
            return false;
        }
        if (!config.is_object()) {
            debug::log(debug::ERROR, "The configuration file " + configFile +
                                         " does not hold a JSON object; framework defaults "
                                         "will be loaded.");
            config = json::object();
        }
    }
    applyOverrides(config);
    configWarnings = configkeys::check(config);
    warnAboutUnknownMode(config);
    {
        std::unique_lock<std::shared_mutex> guard(optionsLock);
        options = std::move(config);
        optionsChanged();
    }

    std::string dataHome = os::getPath("data");
    systemDataPath = dataHome + "/" + getAppId();
    helpers::normalizePath(systemDataPath);
    appDataPath =
        getOptionOr<std::string>("dataLocation", "app") == "system" ? systemDataPath : appPath;
    // An installed application's folder (under /usr/lib, say) belongs to the system: what the
    // runtime writes for this user goes where the user's data belongs.
    appPathWritable = appPath.empty() || ::access(appPath.c_str(), W_OK) == 0 ||
                      (errno != EACCES && errno != EROFS && errno != EPERM);
    bool allSystem = appDataPath == systemDataPath &&
                     getOptionOr<std::string>("storageLocation", "app") == "system";
    if (!appPathWritable) {
        appDataPath = systemDataPath;
    }
    // Told only when it changes where something goes.
    if (!appPathWritable && !allSystem) {
        dataNotice = "The application folder " + appPath +
                     " cannot be written by this user, so the log file, .tmp and the storage "
                     "are kept in " +
                     systemDataPath + ".";
    }
    return true;
}

json getConfig() {
    std::shared_lock<std::shared_mutex> guard(optionsLock);
    return options;
}

json getOptionForCurrentMode(const std::string& key) {
    std::shared_lock<std::shared_mutex> guard(optionsLock);
    return lookup(options, key, helpers::appModeToStr(modeOf(options)));
}

bool isOptionSet(const std::string& key) {
    // Read in place rather than copy the value out.
    std::shared_lock<std::shared_mutex> guard(optionsLock);
    const json* value = findOption(options, key, helpers::appModeToStr(modeOf(options)));
    return value && value->is_boolean() && value->get<bool>();
}

bool isNativeApiEnabled() {
    return nativeApiEnabled.load(std::memory_order_relaxed);
}

std::string getNavigationUrl() {
    return getOptionOr<std::string>("url", kHomePageUrl);
}

AppMode getMode() {
    std::shared_lock<std::shared_mutex> guard(optionsLock);
    return modeOf(options);
}

void setMode(const std::string& mode) {
    std::unique_lock<std::shared_mutex> guard(optionsLock);
    if (!options.is_object()) {
        options = json::object();
    }
    options["defaultMode"] = mode;
    optionsChanged();
}

void setPort(int port) {
    std::unique_lock<std::shared_mutex> guard(optionsLock);
    if (!options.is_object()) {
        options = json::object();
    }
    options["port"] = port;
    optionsChanged();
    json& modes = options["modes"];
    if (modes.is_null()) {
        modes = json::object();
    }
    // A `modes` value that is not an object is ignored by every lookup; the top-level port
    // then answers for all modes.
    if (!modes.is_object()) {
        return;
    }
    for (const auto& mode : helpers::getModes()) {
        json& modeOptions = modes[mode];
        if (modeOptions.is_null()) {
            modeOptions = json::object();
        }
        if (modeOptions.is_object()) {
            modeOptions["port"] = port;
        }
    }
}

std::string getAppId() {
    json id;
    {
        std::shared_lock<std::shared_mutex> guard(optionsLock);
        if (options.is_object() && options.contains("applicationId")) {
            id = options["applicationId"];
        }
    }
    if (!id.is_string()) {
        return "js.corvane.framework";
    }
    std::string cleaned;
    for (char c : id.get<std::string>()) {
        bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word && c != '.') {
            continue;
        }
        if (c == '.' && !cleaned.empty() && cleaned.back() == '.') {
            continue;
        }
        cleaned += c;
    }
    return cleaned;
}

std::string getAppName() {
    json config = getConfig();
    auto text = [](const json& value) {
        return value.is_string() && !value.get_ref<const std::string&>().empty()
                   ? value.get<std::string>()
                   : std::string();
    };
    std::string name;
    if (config.contains("package") && config["package"].is_object()) {
        name = text(config["package"].value("displayName", json()));
    }
    if (name.empty() && config.contains("modes") && config["modes"].is_object() &&
        config["modes"].value("window", json()).is_object()) {
        name = text(config["modes"]["window"].value("title", json()));
    }
    return name.empty() ? getAppId() : name;
}

std::string getAppPath() {
    return appPath;
}

std::string getConfigFile() {
    return configFile;
}

std::string joinAppPath(const std::string& suffix) {
    return appPath + suffix;
}

std::string joinAppDataPath(const std::string& suffix) {
    return appDataPath + suffix;
}

std::string joinSystemDataPath(const std::string& suffix) {
    return systemDataPath + suffix;
}

std::string getAppDataPath() {
    return appDataPath;
}

json getGlobalArgs() {
    return globalArgs;
}

std::string getConfigError() {
    return configError;
}

std::vector<std::string> getConfigWarnings() {
    return configWarnings;
}

bool isAppPathWritable() {
    return appPathWritable;
}

std::string getDataNotice() {
    return dataNotice;
}

resources::ResourceMode getResourceMode() {
    return resourceMode;
}

bool isDevExtensionRequested() {
    return devExtensionRequested;
}

bool isWatchRequested() {
    return watchRequested;
}

bool isAutomationRequested() {
    return automationRequested;
}

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::string originOf(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return "";
    }
    std::string name = lowered(url.substr(0, scheme));
    if (name != "http" && name != "https") {
        return "";
    }
    std::string authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // A user part ("http://host@elsewhere") would make the origin the part after it.
    if (authority.empty() || authority.find('@') != std::string::npos) {
        return "";
    }
    authority = lowered(authority);
    std::string defaultPort = name == "http" ? ":80" : ":443";
    if (authority.size() > defaultPort.size() &&
        authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) ==
            0) {
        authority.resize(authority.size() - defaultPort.size());
    }
    return name + "://" + authority;
}

std::string getDevOrigin() {
    return originOf(getOptionOr<std::string>("devUrl", ""));
}

std::vector<std::string> getAppOrigins() {
    std::vector<std::string> origins;
    json port = getOptionForCurrentMode("port");
    if (isOptionSet("enableServer") && port.is_number_integer() && port.get<long long>() > 0) {
        std::string p = std::to_string(port.get<long long>());
        origins.push_back("http://127.0.0.1:" + p);
        origins.push_back("http://localhost:" + p);
    }
    if (std::string dev = getDevOrigin(); !dev.empty()) {
        origins.push_back(dev);
    }
    return origins;
}

bool isAppOrigin(const std::string& url) {
    std::string origin = originOf(url);
    if (origin.empty()) {
        return false;
    }
    auto origins = getAppOrigins();
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

std::string getLocaleName() {
    return localeName;
}

void __reset() {
    std::unique_lock<std::shared_mutex> guard(optionsLock);
    options = nullptr;
    optionsChanged();
    globalArgs = nullptr;
    appPath.clear();
    systemDataPath.clear();
    appDataPath.clear();
    configFile = "/corvane.config.json";
    localeName.clear();
    configOverrides.clear();
    devExtensionRequested = false;
    watchRequested = false;
    automationRequested = false;
    resourceMode = resources::ResourceModeEmbedded;
    configError.clear();
    configWarnings.clear();
    appPathWritable = true;
    dataNotice.clear();
}

} // namespace settings
