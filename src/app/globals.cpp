#include "app/globals.h"

#include "api/computer/computer.h"
#include "api/custom/custom.h"
#include "api/extensions/extensions.h"
#include "api/window/window.h"
#include "core/config/modes.h"
#include "core/config/settings.h"
#include "core/files/files.h"
#include "core/files/resources.h"
#include "core/process/exit.h"
#include "core/text/json_text.h"
#include "core/version.h"
#include "kit/authbasic.h"

using json = nlohmann::json;

namespace settings {
namespace {

// The body of a JavaScript single-quoted string literal.
std::string quoted(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\'') {
            out += "\\'";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // U+2028 and U+2029 end a line inside older JavaScript string literals.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

void addQuoted(std::string& script, const std::string& name, const std::string& text) {
    script += "var CV_" + name + "='" + quoted(text) + "';";
}

void addBare(std::string& script, const std::string& name, const std::string& literal) {
    script += "var CV_" + name + "=" + literal + ";";
}

std::string globalVars(const std::string& token, const std::string& windowId) {
    json config = getConfig();
    json args = getGlobalArgs();
    std::string script;
    script.reserve(2048);
    addQuoted(script, "OS", "Linux");
    addQuoted(script, "ARCH", computer::getArch());
    addQuoted(script, "VERSION", version::kVersion);
    addQuoted(script, "COMMIT", version::kCommit);
    addQuoted(script, "APPID", getAppId());
    // A version that is not text is written in its JSON form when it is a plain value.
    auto appVersion = config.find("version");
    if (appVersion != config.end() && !appVersion->is_null()) {
        if (appVersion->is_string()) {
            addQuoted(script, "APPVERSION", appVersion->get<std::string>());
        } else if (appVersion->is_primitive()) {
            addQuoted(script, "APPVERSION", helpers::jsonToString(*appVersion));
        }
    }
    // Without a port (no server, none configured) pages read null.
    json port = getOptionForCurrentMode("port");
    addBare(script, "PORT", port.is_number_integer() ? port.dump() : "null");
    addQuoted(script, "MODE", helpers::appModeToStr(getMode()));
    addQuoted(script, "TOKEN", token);
    addQuoted(script, "CWD", fs::getCurrentDirectory());
    addBare(script, "ARGS", helpers::jsonToString(args.is_array() ? args : json::array()));
    addQuoted(script, "PATH", getAppPath());
    addQuoted(script, "DATAPATH", getAppDataPath());
    addBare(script, "PID", std::to_string(app::getProcessId()));
    addQuoted(script, "RESMODE", resources::getModeString());
    addBare(script, "EXTENABLED", extensions::isInitialized() ? "true" : "false");
    addBare(script, "CMETHODS", helpers::jsonToString(custom::getMethods()));
    addBare(script, "WSAVSTLOADED", window::isSavedStateLoaded() ? "true" : "false");
    addQuoted(script, "CONFIGFILE", getConfigFile());
    addQuoted(script, "LOCALE", getLocaleName());
    addQuoted(script, "COMPDATA", "");
    // A window other than the main one: the page learns which it is.
    if (!windowId.empty()) {
        addQuoted(script, "WINDOWID", windowId);
    }
    // Only while --watch runs the development loop: pages then send their errors to the terminal.
    if (isWatchRequested()) {
        addBare(script, "DEV", "true");
    }
    json variables = getOptionForCurrentMode("globalVariables");
    if (variables.is_object()) {
        for (const auto& [key, value] : variables.items()) {
            script +=
                "var CV_" + key + "=JSON.parse('" + quoted(helpers::jsonToString(value)) + "');";
        }
    }
    return script;
}

} // namespace

std::string getGlobalVars() {
    return globalVars(authbasic::getToken(), "");
}

std::string getWindowGlobalVars(const std::string& windowId, const std::string& token) {
    return globalVars(token, windowId);
}

std::string getServedGlobalVars(bool withToken) {
    // Without the token nothing is spent: a one-time token stays for the page it is meant for.
    return "if(globalThis.CV_GINJECTED!==true){" +
           globalVars(withToken ? authbasic::getToken() : std::string(), "") + "}";
}

const std::vector<kit::Member>& describeGlobals() {
    using namespace kit::rows;
    static const std::vector<kit::Member> globals{
        {"CV_OS", text(), required, "\"Linux\"."},
        {"CV_ARCH", choice({"x64", "arm", "itanium", "ia32", "unknown"}).named("Architecture"),
         required, "The processor's architecture."},
        {"CV_VERSION", text(), required, "The runtime's version."},
        {"CV_COMMIT", text(), required, "The source revision the runtime was built from."},
        {"CV_APPID", text(), required, "The application's applicationId."},
        {"CV_APPVERSION", text(), optional, "The application's version, when it has one."},
        {"CV_PORT", integer(0, 65535).orNull(), required,
         "The server's port; null without a server."},
        {"CV_MODE", choice(helpers::getModes()).named("Mode", "The runtime's mode."), required,
         "The runtime's mode."},
        {"CV_TOKEN", text(), required,
         "The access token; \"\" for a page that gets none (tokenSecurity \"one-time\")."},
        {"CV_CWD", text(), required, "The runtime's working directory."},
        {"CV_ARGS", list(text()), required, "The runtime's command line."},
        {"CV_PATH", text(), required, "The application's folder."},
        {"CV_DATAPATH", text(), required, "The application's data folder."},
        {"CV_PID", integer(0), required, "The runtime's process id."},
        {"CV_RESMODE", choice({"directory", "bundle", "embedded"}), required,
         "Where the application's files come from."},
        {"CV_EXTENABLED", boolean(), required, "Whether extensions were started."},
        {"CV_CMETHODS", list(text()), required,
         "The custom methods of this runtime build, without \"custom.\"."},
        {"CV_WSAVSTLOADED", boolean(), required, "Whether the window's saved state was loaded."},
        {"CV_CONFIGFILE", text(), required, "The configuration file's path."},
        {"CV_LOCALE", text(), required, "The user's locale."},
        {"CV_COMPDATA", text(), required, "\"\" (kept for compatibility)."},
        {"CV_WINDOWID", text(), optional,
         "The id of the window whose page this is, in a window other than the main one."},
        {"CV_DEV", boolean(), optional,
         "true while the development loop (--watch) runs: pages send their errors to the "
         "terminal."},
        {"CV_GINJECTED", boolean(), optional, "true in a page whose globals the window injected."},
    };
    return globals;
}

} // namespace settings
