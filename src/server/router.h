#pragma once

#include "core/errors.h"
#include "core/files/files.h"
#include "kit/kit.h"

#include <functional>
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

// The type of every error answer (a missing file, a refusal): text a browser shows, never a
// file it downloads.
inline constexpr const char* kErrorContentType = "text/plain; charset=utf-8";

// The answer to one HTTP request. The body is `data` followed by the bytes of `file`, which stay
// in their file until the server writes the response out, so that they are copied only once.
struct Response {
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::string data;
    std::map<std::string, std::string> headers;
    fs::FileWindow file;
    // Cache validators of an application file served as it is (empty and -1 for anything
    // generated): text that changes whenever the file's bytes may have, and its modification
    // time in seconds since the epoch.
    std::string version;
    int64_t modifiedAt = -1;
    // False for the HEAD of a token script: its length would depend on spending the token.
    bool knownLength = true;
};

using ReplySender = std::function<void(NativeMessage reply)>;

// Call thread (the I/O thread for a quick method). Runs the checks in their fixed order (token, API
// switch, method permission, existence, the window-mode rule, the call against the method's row),
// then the handler, on the main thread
// where its row says so, and gives the reply to `send` once. That happens before this returns,
// except for a method that answers later (a dialog): its reply is sent from the main thread when
// the user answers, and the call thread goes on with other calls meanwhile. Never throws: whatever
// a handler throws becomes the generic execution error.
void executeNativeMethod(const NativeMessage& request, const ReplySender& send);
// Any thread but the main thread: the same, waiting for the reply.
NativeMessage executeNativeMethod(const NativeMessage& request);
// The row of `method` when it is a quick method (kit::Thread::quick), else null.
const kit::Method* quickMethod(const std::string& method);
// The I/O thread, for the row that quickMethod found (a plain handler that runs where it is
// called): the same checks and handler, here and now, and the reply, its strings moved from
// `request`.
NativeMessage executeQuickMethod(NativeMessage request, const kit::Method& row);

// Any thread: the method table (it never changes once a server thread runs).
const MethodMap& getMethodMap();

// I/O thread. `path` is the request resource (path and query, still URL-encoded) with the
// document root in front; `window` is the read window of a Range header. `crossSite` is true
// when the request comes from another origin (by Sec-Fetch-Site, Origin or Referer): the
// scripts that carry the access token are then refused. `headOnly` (HEAD) answers the token
// scripts without building them, so that the one-time token is not spent on nobody. Without
// `withToken` the token scripts carry an empty token.
Response serve(const std::string& path, const fs::FileReaderOptions& window, bool crossSite = false,
               bool headOnly = false, bool withToken = true);
// Start-up, before the server starts: what builds the client globals script, served alone and in
// front of the client library, with the access token or without it (none: an empty script).
void setGlobalsScript(std::function<std::string(bool withToken)> build);
// An application file (or a file under a mount) with `prefix` in front of its content.
Response getAsset(const std::string& path, const std::string& prefix,
                  const fs::FileReaderOptions& window);

// Tests only, while no server runs: adds a method to the table.
void __addMethod(const std::string& name, kit::Handler handler,
                 kit::Thread thread = kit::Thread::server);
void __addMethod(kit::Method row);
// Tests only, while no server thread runs: removes a method that __addMethod added.
void __removeMethod(const std::string& name);

} // namespace router
