#pragma once

#include <string>

namespace os {

struct LocaleInfo {
    std::string locale;
    std::string language;
    std::string region;
};

// The user's standard folders ("data", "documents", "temp", ...); "" for an unknown name.
std::string getPath(const std::string& name);
bool setEnv(const std::string& name, const std::string& value);
LocaleInfo getLocaleInfo();
LocaleInfo __parseLocaleInfo(const std::string& identifier);
// Hands a URL or path to the desktop's default handler in the background; reports nothing.
void open(const std::string& target);
// Removes the status-bar icon when one exists. Safe to call at any time, and twice.
void cleanupTray();

} // namespace os
