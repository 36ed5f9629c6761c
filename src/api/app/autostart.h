#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kit {
class Call;
}

// Start at login: an XDG autostart entry ($XDG_CONFIG_HOME/autostart/ID.desktop) that the
// desktop runs when the user logs in.
namespace app {

// The command that starts this application as the user would: the Exec line of its installed
// desktop entry (ID.desktop in the applications folder of $XDG_DATA_HOME or $XDG_DATA_DIRS)
// without its field codes, else this executable with the flags of this launch that say which
// application it runs and where its data go (--path, --config-file, --res-mode, --load-dir-res,
// --data-location, --storage-location).
std::vector<std::string> __launchCommand();

// The user's entry ($XDG_CONFIG_HOME/autostart/ID.desktop).
std::string __autostartFile();

// The value of an Exec key as the file holds it: each argument quoted where the desktop entry
// rules need it, "%" doubled, then the escapes of a string value (a backslash doubled, a line
// break as \n).
std::string __desktopExec(const std::vector<std::string>& argv);
// The arguments of an Exec value as the file holds it, field codes (%U, %f, ...) left out;
// nothing when the value breaks the rules (an unclosed quote, a stray backslash).
std::optional<std::vector<std::string>> __desktopExecArgs(const std::string& value);

namespace controllers {
nlohmann::json setAutostart(const kit::Call& call);
nlohmann::json getAutostart(const kit::Call& call);
} // namespace controllers

} // namespace app
