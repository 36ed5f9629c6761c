#pragma once

#include <string>
#include <vector>

// Facts of the user's session that the configuration and the file layer need at start-up.
namespace os {

struct LocaleInfo {
    std::string locale;
    std::string language;
    std::string region;
};

// The user's standard folders ("data", "documents", "temp", ...); "" for an unknown name.
std::string getPath(const std::string& name);
// Every name getPath knows.
const std::vector<std::string>& folderNames();
LocaleInfo getLocaleInfo();
// "en_US.UTF-8@euro" gives {"en-US", "en", "US"}.
LocaleInfo __parseLocaleInfo(const std::string& identifier);

} // namespace os
