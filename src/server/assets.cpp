#include "server/router.h"

namespace router {

// Until the asset server exists, every path is unknown.
Response serve(const std::string& path, const fs::FileReaderOptions& window) {
    (void)path;
    (void)window;
    Response response;
    response.status = 404;
    response.contentType = "text/plain";
    return response;
}

} // namespace router
