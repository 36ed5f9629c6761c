#include "api/server/server.h"

#include "core/files/mounts.h"
#include "kit/kit.h"

namespace server {
namespace controllers {

using json = nlohmann::json;

json mount(const json& input) {
    if (auto missing = kit::require(input, {"path", "target"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    auto target = kit::get<std::string>(input, "target");
    // A mount serves the directory over HTTP without a token, so it needs the same read
    // access that reading its files through the native API would.
    if (auto refused = kit::checkScope(target, permission::read)) {
        return *refused;
    }
    errors::StatusCode status = router::mountPath(path, target);
    if (status != errors::CE_ST_OK) {
        return kit::failure(status, target);
    }
    return kit::successMessage(path + " mounts to " + target);
}

json unmount(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    if (!router::unmountPath(path)) {
        return kit::failure(errors::CE_SR_NOMTPTH, path);
    }
    return kit::successMessage(path + " unmounted");
}

json getMounts(const json&) {
    json mounts = json::object();
    for (const auto& [path, target] : router::getMounts()) {
        mounts[path] = target;
    }
    return kit::success(std::move(mounts));
}

} // namespace controllers

const kit::MethodTable& methods() {
    static const kit::MethodTable table{
        {"server.getMounts", controllers::getMounts},
        {"server.mount", controllers::mount},
        {"server.unmount", controllers::unmount},
    };
    return table;
}

} // namespace server
