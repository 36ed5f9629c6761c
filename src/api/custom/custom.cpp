#include "api/custom/custom.h"

#include "kit/kit.h"

#include <mutex>

namespace custom {
namespace {
constexpr std::string_view kPrefix = "custom.";

std::mutex indexLock;
std::function<std::vector<std::string>()> methodIndex;
} // namespace

void setMethodIndex(std::function<std::vector<std::string>()> names) {
    std::lock_guard<std::mutex> guard(indexLock);
    methodIndex = std::move(names);
}

std::vector<std::string> getMethods() {
    std::function<std::vector<std::string>()> index;
    {
        std::lock_guard<std::mutex> guard(indexLock);
        index = methodIndex;
    }
    std::vector<std::string> names;
    for (const auto& name : index ? index() : std::vector<std::string>()) {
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
