#pragma once

#include <string>

// Facts of the user's session that the configuration and the file layer need at start-up.
namespace os {

struct LocaleInfo {
    std::string locale;
    std::string language;
    std::string region;
};

// The user's standard folders ("data", "documents", "temp", ...); "" for an unknown name.
std::string getPath(const std::string& name);
LocaleInfo getLocaleInfo();
// "en_US.UTF-8@euro" gives {"en-US", "en", "US"}.
LocaleInfo __parseLocaleInfo(const std::string& identifier);

} // namespace os
