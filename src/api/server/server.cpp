#include "api/server/server.h"

#include "core/files/mounts.h"
#include "kit/kit.h"

namespace server {
namespace controllers {

using json = nlohmann::json;

json mount(const kit::Call& call) {
    std::string path = call.string("path");
    std::string target = call.string("target");
    errors::StatusCode status = router::mountPath(path, target);
    if (status != errors::CE_ST_OK) {
        return kit::failure(status, target);
    }
    return kit::successMessage(path + " mounts to " + target);
}

json unmount(const kit::Call& call) {
    std::string path = call.string("path");
    if (!router::unmountPath(path)) {
        return kit::failure(errors::CE_SR_NOMTPTH, path);
    }
    return kit::successMessage(path + " unmounted");
}

json getMounts(const kit::Call&) {
    json mounts = json::object();
    for (const auto& [path, target] : router::getMounts()) {
        mounts[path] = target;
    }
    return kit::success(std::move(mounts));
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    using namespace controllers;
    static const kit::MethodTable table{
        {"server.getMounts",
         getMounts,
         "The directories served under URL paths of the server.",
         {},
         value(map(text()), "Each mount's target directory by its URL path.")},
        // A mount serves the directory over HTTP without a token, so it needs the same read
        // access that reading its files through the native API would.
        {"server.mount",
         mount,
         "Serves the directory `target` under the URL path `path`, without a token.",
         {{"path", text(), required, "The URL path, such as \"/media\"."},
          {"target", text(), required, "The directory to serve.", inScope(permission::read)}},
         message("PATH + \" mounts to \" + TARGET.")},
        {"server.unmount",
         unmount,
         "Stops serving the directory mounted under the URL path `path`.",
         {{"path", text(), required, "The URL path of the mount."}},
         message("PATH + \" unmounted\".")},
    };
    return table;
}

} // namespace server
