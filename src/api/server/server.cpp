#include "api/server/server.h"

#include "auth/permission.h"
#include "errors.h"
#include "helpers.h"
#include "server/router.h"

namespace server::controllers {

using json = nlohmann::json;

json mount(const json& input) {
    if (auto missing = helpers::missingRequiredField(input, {"path", "target"})) {
        return {{"error", errors::makeMissingArgErrorPayload(*missing)}};
    }
    std::string path = input["path"].get<std::string>();
    std::string target = input["target"].get<std::string>();
    // A mount serves the directory over HTTP without a token, so it needs the same read
    // access that reading its files through the native API would.
    if (!permission::hasFileSystemPathAccess(target, permission::read)) {
        return {{"error",
                 errors::makeErrorPayload(errors::CE_FS_SCOPERR, helpers::normalizePath(target))}};
    }
    errors::StatusCode status = router::mountPath(path, target);
    if (status != errors::CE_ST_OK) {
        return {{"error", errors::makeErrorPayload(status, target)}};
    }
    return {{"success", true}, {"message", path + " mounts to " + target}};
}

json unmount(const json& input) {
    if (!helpers::hasField(input, "path")) {
        return {{"error", errors::makeMissingArgErrorPayload("path")}};
    }
    std::string path = input["path"].get<std::string>();
    if (!router::unmountPath(path)) {
        return {{"error", errors::makeErrorPayload(errors::CE_SR_NOMTPTH, path)}};
    }
    return {{"success", true}, {"message", path + " unmounted"}};
}

json getMounts(const json&) {
    json mounts = json::object();
    for (const auto& [path, target] : router::getMounts()) {
        mounts[path] = target;
    }
    return {{"success", true}, {"returnValue", mounts}};
}

} // namespace server::controllers
