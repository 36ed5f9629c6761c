#pragma once

#include "api/fs/fs.h"
#include "errors.h"
#include "server/kit.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string>

// The native call protocol (checks, method table, thread choice) and the HTTP side's entry into
// the asset server.
namespace router {

struct NativeMessage {
    std::string id;
    std::string method;
    std::string accessToken;
    nlohmann::json data;
};

// Every native method by name: the rows of all modules' tables.
using MethodMap = std::map<std::string, kit::Method>;

// The answer to one HTTP request. The body is `data` followed by the bytes of `file`, which stay
// in their file until the server writes the response out, so that they are copied only once.
struct Response {
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::string data;
    std::map<std::string, std::string> headers;
    fs::FileWindow file;
};

// Server thread. Runs the checks in their fixed order (token, API switch, method permission,
// existence, the window-mode rule), then the handler, on the main thread where its row says so.
// Never throws: whatever a handler throws becomes the generic execution error.
NativeMessage executeNativeMethod(const NativeMessage& request);

// Any thread: a copy of the method table.
MethodMap getMethodMap();

// Server thread. `path` is the request resource (path and query, still URL-encoded) with the
// document root in front; `window` is the read window of a Range header. `crossSite` is true
// when the browser says the request comes from another origin (Sec-Fetch-Site other than
// "same-origin" or "none"): the scripts that carry the access token are then refused.
Response serve(const std::string& path, const fs::FileReaderOptions& window,
               bool crossSite = false);
// An application file (or a file under a mount) with `prefix` in front of its content.
Response getAsset(const std::string& path, const std::string& prefix,
                  const fs::FileReaderOptions& window);

// Tests only, while no server thread runs: adds a method to the table.
void __addMethod(const std::string& name, kit::Handler handler,
                 kit::Thread thread = kit::Thread::server);
// Tests only, while no server thread runs: removes a method that __addMethod added.
void __removeMethod(const std::string& name);

} // namespace router
