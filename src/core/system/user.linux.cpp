// The user's standard folders from the XDG base directories and user-dirs.dirs, and the locale
// from the C library's variables.
#include "core/system/user.h"

#include "core/text/text.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace os {
namespace {

std::string passwdHome() {
    struct passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// The home that the XDG folders are relative to: $HOME for ordinary users, the password
// database for root (so that `sudo` keeps root's folders apart from the caller's).
std::string xdgHome() {
    const char* home = std::getenv("HOME");
    if (::getuid() != 0 && home && *home) {
        return home;
    }
    return passwdHome();
}

std::string xdgBase(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // XDG base directories ignore relative values.
    if (value && value[0] == '/') {
        return value;
    }
    return xdgHome() + fallback;
}

// One entry of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::string userDir(const char* key, const char* fallback) {
    std::ifstream file(xdgBase("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
    std::string line;
    std::string prefix = std::string(key) + "=\"";
    while (std::getline(file, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0 || line.back() != '"') {
            continue;
        }
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.compare(0, 5, "$HOME") == 0) {
            value = xdgHome() + value.substr(5);
        }
        if (!value.empty() && value[0] == '/') {
            return value;
        }
    }
    return xdgHome() + fallback;
}

std::string rawPath(const std::string& name) {
    if (name == "config") {
        return xdgBase("XDG_CONFIG_HOME", "/.config");
    }
    if (name == "data" || name == "saveGames1" || name == "saveGames2") {
        return xdgBase("XDG_DATA_HOME", "/.local/share");
    }
    if (name == "cache") {
        return xdgBase("XDG_CACHE_HOME", "/.cache");
    }
    if (name == "documents") {
        return userDir("XDG_DOCUMENTS_DIR", "/Documents");
    }
    if (name == "pictures") {
        return userDir("XDG_PICTURES_DIR", "/Pictures");
    }
    if (name == "music") {
        return userDir("XDG_MUSIC_DIR", "/Music");
    }
    if (name == "video") {
        return userDir("XDG_VIDEOS_DIR", "/Videos");
    }
    if (name == "downloads") {
        return userDir("XDG_DOWNLOAD_DIR", "/Downloads");
    }
    if (name == "desktop") {
        return userDir("XDG_DESKTOP_DIR", "/Desktop");
    }
    if (name == "temp") {
        std::error_code error;
        auto temp = std::filesystem::temp_directory_path(error);
        return error ? "/tmp" : temp.string();
    }
    if (name == "home") {
        return passwdHome();
    }
    return "";
}

} // namespace

std::string getPath(const std::string& name) {
    std::string path = rawPath(name);
    return helpers::normalizePath(path);
}

LocaleInfo getLocaleInfo() {
    std::string identifier;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            identifier = value;
            break;
        }
    }
    if (identifier.empty()) {
        const char* current = std::setlocale(LC_ALL, nullptr);
        identifier = current ? current : "C";
    }
    return __parseLocaleInfo(identifier);
}

} // namespace os
