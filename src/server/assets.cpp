// Answers plain HTTP requests: application files, mounted directories, the client library and
// the globals script.
#include "core/config/settings.h"
#include "core/errors.h"
#include "core/files/mounts.h"
#include "core/files/resources.h"
#include "core/log.h"
#include "core/text/text.h"
#include "kit/permission.h"
#include "kit/scoped_path.h"
#include "server/corserver.h"
#include "server/router.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

namespace router {
namespace {

// Set by start-up before the server starts, read on the I/O thread.
std::function<std::string(bool withToken)> globalsScript;

// Open-ended ranges ("bytes=N-", what media players send) are answered with at most this many
// bytes, so one request never reads a whole large file; players continue with the next range.
constexpr int64_t kOpenRangeWindow = 8 << 20;

const std::map<std::string, std::string>& contentTypes() {
    static const std::map<std::string, std::string> types{
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"txt", "text/plain"},
        {"vtt", "text/vtt"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"apng", "image/apng"},
        {"avif", "image/avif"},
        {"bmp", "image/bmp"},
        {"gif", "image/gif"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"xml", "application/xml"},
        {"gz", "application/gzip"},
        {"zip", "application/zip"},
        {"wasm", "application/wasm"},
        {"mp4", "video/mp4"},
        {"mpeg", "video/mpeg"},
        {"webm", "video/webm"},
        {"mp3", "audio/mp3"},
        {"mpga", "audio/mpeg"},
        {"weba", "audio/webm"},
        {"wav", "audio/wave"},
        {"otf", "font/otf"},
        {"ttf", "font/ttf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"7z", "application/x-7z-compressed"},
        {"atom", "application/atom+xml"},
        {"pdf", "application/pdf"},
        {"js", "application/javascript"},
        {"mjs", "application/javascript"},
        {"json", "application/json"},
        {"rss", "application/rss+xml"},
        {"tar", "application/x-tar"},
        {"xht", "application/xhtml+xml"},
        {"xhtml", "application/xhtml+xml"},
        {"xslt", "application/xslt+xml"},
    };
    return types;
}

// "..", as a whole component, never reaches the file layer; nor does a NUL byte, which would
// cut the path short there, nor a path that does not start at the application's root (in
// directory mode "-x/y" would name a sibling of the application directory).
bool isUnsafePath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return true;
    }
    for (const auto& component : helpers::split(path, '/')) {
        if (component == "..") {
            return true;
        }
    }
    return false;
}

// Whole-text match of ".*<tail>$", where each "." of `tail` matches any one character.
bool endsWith(const std::string& path, const std::string& tail) {
    if (path.size() < tail.size()) {
        return false;
    }
    size_t offset = path.size() - tail.size();
    for (size_t i = 0; i < tail.size(); ++i) {
        if (tail[i] != '.' && tail[i] != path[offset + i]) {
            return false;
        }
    }
    return true;
}

// An error answer as text. Its body is the prefix when there is one (the client library's
// globals), else the status in words.
Response errorAnswer(int status, const std::string& prefix, const char* words) {
    Response response;
    response.status = status;
    response.contentType = kErrorContentType;
    response.data = prefix.empty() ? words : prefix;
    return response;
}

Response notFound(const std::string& path, const std::string& prefix) {
    debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_RS_UNBLDRE, path));
    return errorAnswer(404, prefix, "404 Not Found\n");
}

void markPrivate(Response& response) {
    // The globals carry the access token: never cached, never sniffed as anything else.
    response.headers["Cache-Control"] = "no-store";
    response.headers["X-Content-Type-Options"] = "nosniff";
}

// In directory mode the runtime's own files lie in the application directory (unless
// `dataLocation` moves them): the exported tokens, the stored values, the log. They are not the
// application's files and are never served.
bool isRuntimeFile(const std::string& path) {
    if (!resources::isDirMode()) {
        return false;
    }
    // The first component that names something: "//.tmp" and "/./.tmp" are ".tmp" too.
    for (const auto& component : helpers::split(path, '/')) {
        if (component.empty() || component == ".") {
            continue;
        }
        return component == ".tmp" || component == ".storage" || component == "corvanejs.log";
    }
    return false;
}

std::optional<std::pair<std::string, std::string>> findMount(const std::string& path) {
    std::string root = corserver::getDocumentRoot();
    return __findMount(path.size() >= root.size() ? path.substr(root.size()) : path);
}

// A file of a mounted folder, reached as filesystem.readFile reaches it: with filesystem scopes,
// looked up from the scope's own directory without leaving it, so that a link in the folder
// (which lies inside a read scope, or it could not be mounted) leads no further than the native
// API could read; without scopes, as given.
fs::FileWindowResult openMounted(const std::string& file, const fs::FileReaderOptions& window) {
    fs::FileWindowResult opened;
    fs::ResolvedPath held = permission::resolveInScopes(file, permission::read, fs::Reach::examine);
    if (held.refused) {
        debug::log(debug::WARNING, "Serving " + file +
                                       " was refused: it leads outside the filesystemScopes of "
                                       "the configuration.");
        opened.status = errors::CE_FS_FILRDER;
    } else if (held.path.empty()) {
        opened.status = errors::CE_FS_FILRDER;
        opened.systemError = held.error;
    } else {
        opened = fs::openWindow(held.path, window);
    }
    return opened;
}

Response assetOf(std::string path, const std::string& prefix, const fs::FileReaderOptions& window,
                 bool mayFallBack) {
    if (isUnsafePath(path)) {
        return notFound(path, prefix);
    }
    auto parts = helpers::split(path, '.');
    if (parts.size() < 2) {
        if (path.empty() || path.back() != '/') {
            path += '/';
        }
        return assetOf(path + "index.html", prefix, window, mayFallBack);
    }
    const std::string& extension = parts.back();

    fs::FileReaderOptions capped = window;
    if (capped.pos >= 0 && capped.size < 0) {
        capped.size = kOpenRangeWindow;
    }
    fs::FileWindowResult file;
    if (auto mount = findMount(path)) {
        file = openMounted(mount->first + "/" + mount->second, capped);
    } else if (isRuntimeFile(path)) {
        file.status = errors::CE_RS_NOPATHE;
    } else {
        file = resources::openWindow(path, capped);
    }

    if (file.status != errors::CE_ST_OK && file.systemError != EMFILE &&
        file.systemError != ENFILE && mayFallBack &&
        settings::getOptionOr("singlePageServe", false) && endsWith(path, "index.html")) {
        // The application's root page answers every unknown route; the document root is joined
        // with a "/" so that "/app" and "/app/" lead to the same page.
        nlohmann::json root = settings::getOptionForCurrentMode("documentRoot");
        std::string fallback = root.is_string() ? corserver::getDocumentRoot() + "/index.html"
                                                : settings::getNavigationUrl();
        if (fallback != path) {
            return assetOf(fallback, prefix, window, false);
        }
    }

    Response response;
    if (file.systemError == EMFILE || file.systemError == ENFILE) {
        // The file may well exist: the process is out of descriptors for the moment.
        debug::log(debug::ERROR, "Cannot open " + path + ": " + std::strerror(file.systemError));
        response = errorAnswer(503, prefix, "503 Service Unavailable\n");
    } else if (file.status != errors::CE_ST_OK) {
        response = notFound(path, prefix);
    } else {
        response.data = prefix;
        response.file = std::move(file.window);
        if (prefix.empty()) {
            response.version = std::move(file.version);
            response.modifiedAt = file.modifiedAt;
        }
        if (window.pos >= 0) {
            std::string total = std::to_string(file.size);
            response.headers["Accept-Ranges"] = "bytes";
            if (window.pos < file.size) {
                int64_t length = response.file.length();
                response.status = 206;
                response.headers["Content-Range"] = "bytes " + std::to_string(window.pos) + "-" +
                                                    std::to_string(window.pos + length - 1) + "/" +
                                                    total;
            } else {
                response.status = 416;
                response.file = {};
                response.headers["Content-Range"] = "bytes */" + total;
            }
            // Counted with the prefix: a length that disagreed with the body would corrupt the
            // connection.
            response.headers["Content-Length"] =
                std::to_string(static_cast<int64_t>(response.data.size()) + response.file.length());
        }
    }
    auto type = contentTypes().find(extension);
    if (response.status >= 400) {
        response.contentType = kErrorContentType;
    } else if (type != contentTypes().end()) {
        response.contentType = type->second;
    }
    return response;
}

} // namespace

Response getAsset(const std::string& path, const std::string& prefix,
                  const fs::FileReaderOptions& window) {
    return assetOf(path, prefix, window, true);
}

void setGlobalsScript(std::function<std::string(bool withToken)> build) {
    globalsScript = std::move(build);
}

Response serve(const std::string& rawPath, const fs::FileReaderOptions& window, bool crossSite,
               bool headOnly, bool withToken) {
    std::string path = helpers::urldecode(rawPath);
    path = path.substr(0, path.find('?'));
    if (isUnsafePath(path)) {
        return notFound(path, "");
    }
    bool library = endsWith(path, "corvane.js");
    bool globals = !library && endsWith(path, "__corvane_globals.js");
    if ((library || globals) && crossSite) {
        // Another site, or another server on this host, must not read the access token
        // through a script tag.
        Response refused;
        refused.status = 403;
        markPrivate(refused);
        return refused;
    }
    if ((library || globals) && headOnly) {
        Response response;
        response.contentType = "application/javascript";
        response.knownLength = false;
        markPrivate(response);
        return response;
    }
    if (library) {
        Response response = getAsset(path, globalsScript ? globalsScript(withToken) : "", window);
        markPrivate(response);
        return response;
    }
    if (globals) {
        Response response;
        response.contentType = "application/javascript";
        response.data = globalsScript ? globalsScript(withToken) : "";
        markPrivate(response);
        return response;
    }
    return getAsset(path, "", window);
}

} // namespace router
