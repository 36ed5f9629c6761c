#pragma once

#include "core/config/app_mode.h"
#include "core/text/json_read.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The configuration store: the command line, `corvane.config.json`, the command-line overrides,
// the presentation mode and the application's directories.
namespace resources {
enum ResourceMode : int32_t;
}

namespace settings {

struct CliArg {
    std::string key;
    std::string value;
};

struct ConfigOverride {
    std::string path;      // JSON Pointer into the options
    std::string value;     // text from the command line
    std::string convertTo; // "string", "bool" or "int"
};

// The address pages are sent to when no `url` is configured.
extern const char* const kHomePageUrl;

// Start-up, main thread, first: records argv and queues the overrides of recognised flags.
// Start-up hands what the command line says about the application's files to the resource
// store (getAppPath, getResourceMode).
void setGlobalArgs(const nlohmann::json& args);
// Whether `arg` is one of the runtime's own flags (--path=..., --data-location=..., ...), which
// a launcher adds and the application's pages are not told of.
bool isRuntimeFlag(const std::string& arg);
CliArg _parseArg(const std::string& arg);
void applyConfigOverride(const CliArg& arg);
// The flags that set a configuration value (`--window-width=N`), each with the JSON Pointer of
// the value it sets, in name order: for the reference of the keys.
std::vector<std::pair<std::string, std::string>> getConfigFlags();

// The resource mode the command line asks for (--res-mode, --load-dir-res); embedded, the
// first place the store looks, when it names none.
resources::ResourceMode getResourceMode();

// Start-up, main thread, after resources::init. False only when the configuration file was
// read but is not valid JSON.
bool init();
// Why init returned false: the configuration file's place, line, column and the parser's words.
// init does not log it: start-up reports it once, when the log file is known.
std::string getConfigError();
// What init found wrong but could live with (a key of the wrong type, an unknown defaultMode),
// for start-up to tell once the logger writes to its file.
std::vector<std::string> getConfigWarnings();
// Whether this user may write into the application folder. When not (an installed
// application), the data directory is the per-user one whatever dataLocation says, and the
// storage follows it; getDataNotice then says so (unless both were "system" anyway), for
// start-up to tell once.
bool isAppPathWritable();
std::string getDataNotice();

// Any thread from here on.
nlohmann::json getConfig();
nlohmann::json getOptionForCurrentMode(const std::string& key);
std::string getNavigationUrl();
AppMode getMode();
void setMode(const std::string& mode);
void setPort(int port);
std::string getAppId();
// The name the user knows the application by, as its package shows it: package.displayName,
// else the window's title (modes.window.title), else the application id.
std::string getAppName();
std::string getAppPath();
std::string getConfigFile();
std::string getAppDataPath();
std::string joinAppPath(const std::string& suffix);
std::string joinAppDataPath(const std::string& suffix);
std::string joinSystemDataPath(const std::string& suffix);
nlohmann::json getGlobalArgs();
// Whether "--cor-dev-extension" came after directory resources were chosen: start-up then
// admits the development tools' extension.
bool isDevExtensionRequested();
// Whether "--watch" asks start-up to reload the application's pages when its files change.
bool isWatchRequested();
// --automation: the window is for a WebDriver session (see window::setAutomation).
bool isAutomationRequested();

// The origin of an http or https address ("http://localhost:5173", lower case, without the
// scheme's default port); empty for anything else, or for an address with a user part.
std::string originOf(const std::string& url);
// The origin of `devUrl` (a development server the window shows instead of the application's
// files); empty when none is set.
std::string getDevOrigin();
// The origins whose pages are the application's: this runtime's server on its loopback names
// (once it has a port) and the development server. Pages of other origins get no access token.
std::vector<std::string> getAppOrigins();
// Whether `url` (an address or an Origin header's value) is of one of the application's origins.
bool isAppOrigin(const std::string& url);
std::string getLocaleName();

// The option (per-mode lookup) when it holds a value of type T, else `fallback`. A value of the
// wrong JSON type reads as absent; settings::init warns about such values once.
template <typename T>
T getOptionOr(const std::string& key, T fallback) {
    return helpers::as<T>(getOptionForCurrentMode(key)).value_or(std::move(fallback));
}

// True when the option is present and the boolean true.
bool isOptionSet(const std::string& key);
// isOptionSet("enableNativeAPI"), without a lookup: every native call asks.
bool isNativeApiEnabled();

// Test support: forget everything, as in a new process.
void __reset();

} // namespace settings
