#include "api/app/autostart.h"

#include "core/config/settings.h"
#include "core/files/files.h"
#include "core/system/system.h"
#include "core/system/user.h"
#include "core/text/text.h"
#include "kit/kit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

using json = nlohmann::json;

namespace app {
namespace {

// The flags of a launch that say which application runs and where its data go: a start at
// login runs the same one, with the same data.
constexpr const char* kIdentityFlags[] = {"--path",          "--config-file",
                                          "--res-mode",      "--load-dir-res",
                                          "--data-location", "--storage-location"};

// The characters that make an argument of an Exec value need quotes.
bool isReserved(char c) {
    return std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr;
}

// A string value's escapes as the file holds them.
std::string escapeString(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    if (!out.empty() && out[0] == ' ') {
        out.replace(0, 1, "\\s");
    }
    return out;
}

std::optional<std::string> unescapeString(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            // Not an escape of a string value: left for the quoting rules to read.
            out += '\\';
            out += text[i];
        }
    }
    return out;
}

// The keys of a desktop entry's [Desktop Entry] group, as the file holds their values.
std::map<std::string, std::string> readEntry(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::ifstream file(path);
    std::string line;
    bool inGroup = false;
    while (std::getline(file, line)) {
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        size_t equals = line.find('=');
        if (!inGroup || line.empty() || line[0] == '#' || equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        std::string value = line.substr(equals + 1);
        size_t start = value.find_first_not_of(' ');
        keys.emplace(key, start == std::string::npos ? "" : value.substr(start));
    }
    return keys;
}

// Whether the desktop starts an entry at login: it is not hidden, nor switched off.
bool startsAtLogin(const std::map<std::string, std::string>& entry) {
    auto value = [&](const char* key) {
        auto found = entry.find(key);
        return found == entry.end() ? std::string() : found->second;
    };
    return value("Hidden") != "true" && value("X-GNOME-Autostart-enabled") != "false";
}

std::vector<std::string> searchPath(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    std::vector<std::string> folders;
    for (const auto& folder : helpers::split(value && *value ? value : fallback, ':')) {
        if (!folder.empty() && folder[0] == '/') {
            folders.push_back(folder);
        }
    }
    return folders;
}

std::string entryName() {
    return settings::getAppId() + ".desktop";
}

// The entries of the system's folders ($XDG_CONFIG_DIRS) that the user's entry overrides.
std::optional<std::string> systemAutostartEntry() {
    for (const auto& folder : searchPath("XDG_CONFIG_DIRS", "/etc/xdg")) {
        std::string path = folder + "/autostart/" + entryName();
        if (std::filesystem::is_regular_file(path)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> installedEntry() {
    std::vector<std::string> folders{os::getPath("data")};
    for (const auto& folder : searchPath("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) {
        folders.push_back(folder);
    }
    for (const auto& folder : folders) {
        std::string path = folder + "/applications/" + entryName();
        if (std::filesystem::is_regular_file(path)) {
            return path;
        }
    }
    return std::nullopt;
}

// Writes the user's entry whole, or leaves the old one: a temporary file beside it, renamed
// over it.
std::string writeEntry(const std::string& text) {
    std::string path = __autostartFile();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::string temporary = path + ".new";
    if (error || !fs::writeFile(temporary, text, false) ||
        std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = error ? error.message() : std::strerror(errno);
        std::remove(temporary.c_str());
        return "cannot write " + path + ": " + why;
    }
    return "";
}

std::string entryText(bool enabled) {
    std::string name = escapeString(settings::getAppName());
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Version=1.4\n"
         << "Name=" << name << "\n";
    if (!enabled) {
        // Switches off the system's entry of the same name.
        text << "Hidden=true\n";
    } else {
        text << "Comment=Starts " << name << " when you log in\n"
             << "Exec=" << __desktopExec(__launchCommand()) << "\n"
             << "Terminal=false\n"
             << "X-GNOME-Autostart-enabled=true\n";
    }
    return text.str();
}

} // namespace

std::string __autostartFile() {
    return os::getPath("config") + "/autostart/" + entryName();
}

std::string __desktopExec(const std::vector<std::string>& argv) {
    std::string exec;
    for (const auto& arg : argv) {
        bool quote = arg.empty() || std::any_of(arg.begin(), arg.end(), isReserved);
        std::string written;
        for (char c : arg) {
            // Inside quotes these four are escaped; outside, none of them occurs.
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
                written += '\\';
            }
            written += c == '%' ? std::string("%%") : std::string(1, c);
        }
        exec += (exec.empty() ? "" : " ") + (quote ? "\"" + written + "\"" : written);
    }
    return escapeString(exec);
}

std::optional<std::vector<std::string>> __desktopExecArgs(const std::string& value) {
    auto unescaped = unescapeString(value);
    if (!unescaped) {
        return std::nullopt;
    }
    const std::string& text = *unescaped;
    std::vector<std::string> args;
    std::string current;
    // An argument that is only field codes stands for what a launch hands over; a start at login
    // hands over nothing, so it goes.
    bool literal = false;
    bool started = false;
    auto end = [&] {
        if (started && literal) {
            args.push_back(current);
        }
        current.clear();
        started = literal = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            end();
            continue;
        }
        started = true;
        if (c == '"') {
            literal = true;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && ++i == text.size()) {
                    return std::nullopt;
                }
                if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
                    ++i;
                }
                current += text[i];
            }
            if (i == text.size()) {
                return std::nullopt;
            }
        } else if (c == '%') {
            if (++i == text.size()) {
                return std::nullopt;
            }
            if (text[i] == '%') {
                current += '%';
                literal = true;
            }
        } else if (c == '\\') {
            return std::nullopt;
        } else {
            current += c;
            literal = true;
        }
    }
    end();
    return args;
}

std::vector<std::string> __launchCommand() {
    if (auto entry = installedEntry()) {
        auto keys = readEntry(*entry);
        auto exec = keys.find("Exec");
        if (exec != keys.end()) {
            if (auto args = __desktopExecArgs(exec->second); args && !args->empty()) {
                return *args;
            }
        }
    }
    std::string executable = sys::executablePath();
    if (executable.empty()) {
        return {};
    }
    std::vector<std::string> command{executable};
    json args = settings::getGlobalArgs();
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i].is_string() ? args[i].get<std::string>() : "";
        std::string flag = arg.substr(0, arg.find('='));
        for (const char* identity : kIdentityFlags) {
            if (flag != identity) {
                continue;
            }
            // The desktop starts it from the home folder.
            if (flag == "--path" && arg.size() > 7) {
                std::error_code error;
                auto path = std::filesystem::absolute(arg.substr(7), error);
                arg = "--path=" + (error ? arg.substr(7) : path.lexically_normal().string());
            }
            command.push_back(arg);
        }
    }
    return command;
}

namespace controllers {

json setAutostart(const kit::Call& call) {
    bool enabled = call.boolean("enabled");
    if (settings::getAppId().empty()) {
        return kit::failure(errors::CE_AP_UNLTOAS, "the application has no id");
    }
    if (enabled && __launchCommand().empty()) {
        return kit::failure(errors::CE_AP_UNLTOAS, "the runtime's executable cannot be found");
    }
    std::string problem;
    if (enabled || systemAutostartEntry()) {
        problem = writeEntry(entryText(enabled));
    } else if (std::remove(__autostartFile().c_str()) != 0 && errno != ENOENT) {
        problem = "cannot remove " + __autostartFile() + ": " + std::strerror(errno);
    }
    if (!problem.empty()) {
        return kit::failure(errors::CE_AP_UNLTOAS, problem);
    }
    return kit::success();
}

json getAutostart(const kit::Call&) {
    std::string user = __autostartFile();
    if (std::filesystem::is_regular_file(user)) {
        return kit::success(startsAtLogin(readEntry(user)));
    }
    auto system = systemAutostartEntry();
    return kit::success(system && startsAtLogin(readEntry(*system)));
}

} // namespace controllers

} // namespace app
