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
        // The index is copied under the lock but called after its release, so it may itself call
        // setMethodIndex() without deadlock.
        std::lock_guard<std::mutex> guard(indexLock);
        index = methodIndex;
    }
    std::vector<std::string> names;
    for (const auto& name : index ? index() : std::vector<std::string>()) {
        // Leaves out this listing method itself; "custom.foo" is returned as "foo".
        if (name != "custom.getMethods" && name.compare(0, kPrefix.size(), kPrefix) == 0) {
            names.push_back(name.substr(kPrefix.size()));
        }
    }
    return names;
}

namespace controllers {

nlohmann::json getMethods(const kit::Call&) {
    return kit::success(custom::getMethods());
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    static const kit::MethodTable table{
        {"custom.getMethods",
         controllers::getMethods,
         "The custom methods of this runtime build (as `CV_CMETHODS` lists them): rows named "
         "\"custom.NAME\" that a build adds to the method table; the standard runtime has none.",
         {},
         value(list(text()), "Their names without \"custom.\", in name order.")},
    };
    return table;
}

} // namespace custom
