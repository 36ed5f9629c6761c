#include "api/custom/custom.h"

#include "server/kit.h"
#include "server/router.h"

namespace custom {
namespace {
constexpr std::string_view kPrefix = "custom.";
} // namespace

std::vector<std::string> getMethods() {
    std::vector<std::string> names;
    for (const auto& [name, row] : router::getMethodMap()) {
        if (name != "custom.getMethods" && name.compare(0, kPrefix.size(), kPrefix) == 0) {
            names.push_back(name.substr(kPrefix.size()));
        }
    }
    return names;
}

namespace controllers {

nlohmann::json getMethods(const nlohmann::json&) {
    return kit::success(custom::getMethods());
}

} // namespace controllers

const kit::MethodTable& methods() {
    static const kit::MethodTable table{
        {"custom.getMethods", controllers::getMethods},
    };
    return table;
}

} // namespace custom
