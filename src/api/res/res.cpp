#include "api/res/res.h"

#include "core/config/settings.h"
#include "core/files/files.h"
#include "core/files/resources.h"
#include "core/log.h"
#include "core/text/json_text.h"
#include "core/text/text.h"
#include "kit/kit.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using json = nlohmann::json;
namespace stdfs = std::filesystem;

namespace res {
namespace {

constexpr int64_t kDirectorySize = 4096;

// An owned file descriptor.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    for (auto& part : helpers::split(path, '/')) {
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

bool isDirectoryNode(const json& node) {
    if (!node.is_object()) {
        return false;
    }
    auto files = node.find("files");
    return files != node.end() && !files->is_null();
}

// The node a resource path names: each component is looked up in the current directory's
// `files`; a component below a file, or a missing one, finds nothing.
const json* findNode(const json& tree, const std::string& path) {
    const json* node = &tree;
    for (const auto& part : componentsOf(path)) {
        if (!isDirectoryNode(*node) || !(*node)["files"].is_object()) {
            return nullptr;
        }
        const json& files = (*node)["files"];
        auto child = files.find(part);
        if (child == files.end()) {
            return nullptr;
        }
        node = &*child;
    }
    return node;
}

void listTree(const json& node, const std::string& prefix, std::vector<std::string>& paths) {
    if (!isDirectoryNode(node) || !node["files"].is_object()) {
        return;
    }
    for (const auto& [name, child] : node["files"].items()) {
        std::string path = prefix + "/" + name;
        paths.push_back(path);
        listTree(child, path, paths);
    }
}

// A resource path as the store reads it: rooted, so that in directory mode it is joined below
// the application directory and never beside it ("x" would make "/app/dirx").
std::string rooted(const std::string& path) {
    return !path.empty() && path.front() == '/' ? path : "/" + path;
}

std::string appFile(const std::string& path) {
    return settings::joinAppPath(rooted(path));
}

// Directory mode: the folder the application's resources are listed from.
std::string resourcesDirectory() {
    json cli = settings::getConfig().value("cli", json::object());
    return settings::joinAppPath(helpers::member<std::string>(cli, "resourcesPath", ""));
}

// A file-system path below the application directory as a resource path.
std::string convertPath(std::string path) {
    helpers::normalizePath(path);
    std::error_code error;
    std::string relative = stdfs::relative(path, settings::getAppPath(), error).generic_string();
    if (relative == ".") {
        relative.clear();
    }
    helpers::normalizePath(relative);
    return "/" + relative;
}

// A name that stays where it is put: one component, not "." or "..".
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Writes `data` as the file `name` of the directory `dir`: into a new temporary file first,
// then renamed over the name, so that a symbolic link or a hard link already there is replaced,
// never written through.
bool writeFileAt(int dir, const std::string& name, const std::string& data) {
    static std::atomic<unsigned> counter{0};
    std::string temporary =
        "." + name + ".extract-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    Fd file(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0666));
    if (file.fd < 0) {
        return false;
    }
    bool ok = fs::writeAll(file.fd, data);
    ok = ::close(std::exchange(file.fd, -1)) == 0 && ok;
    ok = ok && ::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0;
    if (!ok) {
        ::unlinkat(dir, temporary.c_str(), 0);
    }
    return ok;
}

// A directory `name` inside `dir`, made when missing; -1 when it cannot be made or opened, or
// when the name is a symbolic link.
int openDirectoryAt(int dir, const std::string& name) {
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return -1;
    }
    return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Writes the files below the directory node `node` (at the resource path `path`) into `dir`.
// False when anything could not be written; the rest is still written.
bool extractNode(const json& node, const std::string& path, int dir) {
    bool whole = true;
    for (const auto& [name, child] : node["files"].items()) {
        std::string childPath = path + "/" + name;
        if (!isPlainName(name)) {
            debug::log(debug::WARNING, "Not extracted: the resource name " +
                                           helpers::jsonToString(name) + " under " + path +
                                           " would lead outside the target.");
            whole = false;
            continue;
        }
        if (isDirectoryNode(child)) {
            Fd below(openDirectoryAt(dir, name));
            whole = below.fd >= 0 && child["files"].is_object() &&
                    extractNode(child, childPath, below.fd) && whole;
            continue;
        }
        auto file = resources::getFile(childPath, {-1, -1});
        whole = file.status == errors::CE_ST_OK && writeFileAt(dir, name, file.data) && whole;
    }
    return whole;
}

// Directory mode: the copy of filesystem.copy, recursive and overwriting, with the target's
// missing parents made first as the bundle modes do.
bool copyFromAppDirectory(const std::string& path, const std::string& destination) {
    std::error_code error;
    stdfs::path target(destination);
    if (target.has_parent_path()) {
        stdfs::create_directories(target.parent_path(), error);
    }
    error.clear();
    stdfs::copy(appFile(path), target,
                stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing, error);
    return !error;
}

} // namespace

bool isSafePath(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return false;
    }
    for (const auto& part : helpers::split(path, '/')) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

errors::StatusCode extractTree(const std::string& path, const std::string& destination) {
    json tree = resources::getFileTree();
    const json* node = findNode(tree, path);
    if (node == nullptr) {
        return errors::CE_RS_NOPATHE;
    }
    if (!isDirectoryNode(*node) || !(*node)["files"].is_object()) {
        return errors::CE_RS_DIREXTF;
    }
    std::error_code error;
    stdfs::create_directories(destination, error);
    Fd target(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (error || target.fd < 0) {
        return errors::CE_RS_DIREXTF;
    }
    std::string base;
    for (const auto& part : componentsOf(path)) {
        base += "/" + part;
    }
    return extractNode(*node, base, target.fd) ? errors::CE_ST_OK : errors::CE_RS_DIREXTF;
}

namespace controllers {

std::vector<std::string> __getAllFiles() {
    std::vector<std::string> paths;
    listTree(resources::getFileTree(), "", paths);
    return paths;
}

json getFiles(const kit::Call&) {
    if (!resources::isDirMode()) {
        return kit::success(__getAllFiles());
    }
    std::string directory = resourcesDirectory();
    json paths = json::array({settings::getConfigFile(), convertPath(directory)});
    if (fs::getStats(directory).entryType == fs::DIRECTORY) {
        for (const auto& entry : fs::readDirectory(directory, true).entries) {
            paths.push_back(convertPath(entry.path));
        }
    }
    return kit::success(std::move(paths));
}

json getStats(const kit::Call& call) {
    const auto& path = call.string("path");
    if (!isSafePath(path)) {
        return kit::failure(errors::CE_RS_NOPATHE, path);
    }
    if (resources::isDirMode()) {
        std::string file = appFile(path);
        fs::FileStats stats = fs::getStats(file);
        if (stats.status != errors::CE_ST_OK) {
            return kit::failure(errors::CE_FS_NOPATHE, file);
        }
        return kit::success({{"size", stats.size},
                             {"isFile", stats.entryType == fs::FILE},
                             {"isDirectory", stats.entryType == fs::DIRECTORY}});
    }
    json tree = resources::getFileTree();
    const json* node = findNode(tree, path);
    if (node == nullptr) {
        return kit::failure(errors::CE_RS_NOPATHE, path);
    }
    bool isFile = !isDirectoryNode(*node);
    json size = isFile ? helpers::member<json>(*node, "size", 0) : json(kDirectorySize);
    return kit::success({{"size", size}, {"isFile", isFile}, {"isDirectory", !isFile}});
}

json extractFile(const kit::Call& call) {
    const auto& path = call.string("path");
    const auto& destination = call.string("destination");
    if (!isSafePath(path)) {
        return kit::failure(errors::CE_RS_NOPATHE, path);
    }
    bool extracted = resources::isDirMode() ? copyFromAppDirectory(path, destination)
                                            : resources::extractFile(rooted(path), destination);
    return extracted ? kit::success() : kit::failure(errors::CE_RS_FILEXTF, destination);
}

json extractDirectory(const kit::Call& call) {
    const auto& path = call.string("path");
    const auto& destination = call.string("destination");
    if (!isSafePath(path)) {
        return kit::failure(errors::CE_RS_NOPATHE, path);
    }
    if (resources::isDirMode()) {
        return copyFromAppDirectory(path, destination)
                   ? kit::success()
                   : kit::failure(errors::CE_RS_DIREXTF, destination);
    }
    errors::StatusCode status = extractTree(path, destination);
    if (status == errors::CE_RS_NOPATHE) {
        return kit::failure(status, path);
    }
    return status == errors::CE_ST_OK ? kit::success() : kit::failure(status, destination);
}

json readFile(const kit::Call& call) {
    const auto& path = call.string("path");
    if (!isSafePath(path)) {
        return kit::failure(errors::CE_RS_NOPATHE, path);
    }
    auto file = resources::getFile(rooted(path), {-1, -1});
    if (file.status != errors::CE_ST_OK) {
        return kit::failure(file.status, path);
    }
    return kit::success(std::move(file.data));
}

json readBinaryFile(const kit::Call& call) {
    const auto& path = call.string("path");
    if (!isSafePath(path)) {
        return kit::failure(errors::CE_RS_NOPATHE, path);
    }
    // Read straight into the answer's bytes, with the failures of resources::getFile.
    auto file = resources::openWindow(rooted(path), {-1, -1});
    std::vector<uint8_t> bytes;
    if (file.status == errors::CE_ST_OK && !file.window.readInto(bytes)) {
        file.status = resources::isDirMode() ? errors::CE_FS_FILRDER : errors::CE_RS_TREEGER;
    }
    if (file.status != errors::CE_ST_OK) {
        return kit::failure(file.status, path);
    }
    return kit::success(kit::byteValue(std::move(bytes)));
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    using namespace controllers;
    const auto path = [](const char* doc) { return kit::Member("path", text(), required, doc); };
    const char* resourcePath = "A path among the application's files, such as "
                               "\"/resources/index.html\" (read from the root; one with a \"..\" "
                               "component or a NUL byte is refused with CE_RS_NOPATHE).";
    const auto destination = [] {
        return kit::Member("destination", text(), required,
                           "Where on the disk; its missing parents are made.");
    };
    static const kit::MethodTable table{
        {"resources.extractDirectory",
         extractDirectory,
         "Copies a directory of the application's files to `destination` on the disk; "
         "CE_RS_NOPATHE for a path that is not in the application, CE_RS_DIREXTF when a file "
         "could not be written (the others are).",
         {path(resourcePath), destination()},
         ok()},
        {"resources.extractFile",
         extractFile,
         "Copies one of the application's files to `destination` on the disk; CE_RS_FILEXTF "
         "when it cannot.",
         {path(resourcePath), destination()},
         ok()},
        {"resources.getFiles",
         getFiles,
         "Every path among the application's files (its folder, resources.cor or the "
         "executable): in a bundle every entry, directories before their contents, in name "
         "order; in directory mode the configuration file, the resources folder and everything "
         "below it.",
         {},
         value(list(text()), "The resource paths.")},
        {"resources.getStats",
         getStats,
         "Size and kind of one of the application's files; directories of a bundle report size "
         "4096.",
         {path(resourcePath)},
         value(object({{"size", integer(0), required, "Bytes."},
                       {"isFile", boolean(), required, ""},
                       {"isDirectory", boolean(), required, ""}})
                   .named("ResourceStats"))},
        {"resources.readBinaryFile",
         readBinaryFile,
         "One of the application's files as bytes.",
         {path(resourcePath)},
         value(bytes(), "The file's bytes.")},
        {"resources.readFile",
         readFile,
         "One of the application's files as text.",
         {path(resourcePath)},
         value(text(), "The file's text.")},
    };
    return table;
}

} // namespace res
