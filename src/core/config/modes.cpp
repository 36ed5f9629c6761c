#include "core/config/modes.h"

namespace helpers {

const std::vector<std::string>& getModes() {
    static const std::vector<std::string> modes{"window", "browser", "cloud", "chrome"};
    return modes;
}

std::string appModeToStr(settings::AppMode mode) {
    const auto& modes = getModes();
    int index = static_cast<int>(mode);
    if (index < 0 || index >= static_cast<int>(modes.size())) {
        return "invalid";
    }
    return modes[static_cast<size_t>(index)];
}

} // namespace helpers
