#include "core/system/user.h"

#include "core/text/text.h"

namespace os {

const std::vector<std::string>& folderNames() {
    static const std::vector<std::string> names{
        "config",    "data",    "cache",      "documents",  "pictures", "music", "video",
        "downloads", "desktop", "saveGames1", "saveGames2", "temp",     "home"};
    return names;
}

LocaleInfo __parseLocaleInfo(const std::string& identifier) {
    std::string locale = identifier.substr(0, identifier.find('.'));
    locale = locale.substr(0, locale.find('@'));
    for (auto& c : locale) {
        if (c == '_') {
            c = '-';
        }
    }
    auto parts = helpers::split(locale, '-');
    LocaleInfo info{locale, parts.empty() ? "" : parts.front(),
                    parts.size() >= 2 ? parts.back() : ""};
    return info;
}

} // namespace os
