#include "core/files/resources.h"

#include "core/errors.h"
#include "core/files/read_at.h"
#include "core/log.h"
#include "core/system/system.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifdef CORVANE_HAVE_POSTJECT
// Included in this one file only: every copy would carry its own sentinel fuse, and the
// injector refuses an executable with more than one.
#include <postject-api.h>
#endif

using json = nlohmann::json;

namespace resources {
namespace {

#ifdef CORVANE_HAVE_POSTJECT
constexpr const char* kResourceName = "CORVANEJS_RESOURCES_COR";
#endif

ResourceMode mode = ResourceModeEmbedded;
std::string appPath;
json fileTree;
uint64_t asarHeaderSize = 0;
uint64_t imageSize = 0;

// The bundle file as it was when its tree was loaded: a later read from a file that was
// replaced or cut short would serve bytes the tree does not describe.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};
FileIdentity bundleIdentity;
// The loaded image for cache validators: its file's identity, size and modification time (the
// bundle's, or the executable's for an injected one), and that time in seconds.
std::string imageVersion;
int64_t imageModifiedAt = -1;

void recordImageFile(const struct stat& info) {
    imageVersion =
        fs::__versionOf({static_cast<uint64_t>(info.st_ino), static_cast<uint64_t>(info.st_size),
                         static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                             static_cast<uint64_t>(info.st_mtim.tv_nsec)});
    imageModifiedAt = info.st_mtim.tv_sec;
}

void describeEntry(const __FileEntry& entry, fs::FileWindowResult& result) {
    if (!imageVersion.empty()) {
        result.version = imageVersion + "-" + fs::__versionOf({entry.offset, entry.size});
        result.modifiedAt = imageModifiedAt;
    }
}

struct Descriptor {
    int fd;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

std::string bundlePath() {
    return appPath + "/resources.cor";
}

uint32_t readLittleEndian32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The offset text is a plain decimal number that fits a signed 32-bit integer: no sign, no
// spaces, no exponent.
std::optional<uint64_t> parseOffset(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > static_cast<uint64_t>(INT32_MAX)) {
            return std::nullopt;
        }
    }
    return value;
}

bool isFileNode(const json& node) {
    if (!node.is_object()) {
        return false;
    }
    auto size = node.find("size");
    auto offset = node.find("offset");
    return size != node.end() && size->is_number() && offset != node.end() && offset->is_string();
}

bool isByteCount(const json& size) {
    return size.is_number_unsigned() || (size.is_number_integer() && size.get<int64_t>() >= 0);
}

// Nothing for a node that is not a file, or whose size or offset is not usable.
std::optional<__FileEntry> fileEntryOf(const json& node) {
    if (!isFileNode(node) || !isByteCount(node["size"])) {
        return std::nullopt;
    }
    auto offset = parseOffset(node["offset"].get_ref<const std::string&>());
    if (!offset) {
        return std::nullopt;
    }
    return __FileEntry{*offset, node["size"].get<uint64_t>()};
}

// Every node the lookup could reach is an object, every directory's `files` an object, and
// every file lies inside the image.
bool checkTree(const json& root, uint64_t headerSize, uint64_t totalSize, std::string& problem) {
    auto rootFiles = root.is_object() ? root.find("files") : root.end();
    if (!root.is_object() || rootFiles == root.end() || !rootFiles->is_object()) {
        problem = "the header's root is not a directory";
        return false;
    }
    std::vector<std::pair<const json*, std::string>> pending{{&root, ""}};
    while (!pending.empty()) {
        auto [node, path] = pending.back();
        pending.pop_back();
        if (!node->is_object()) {
            problem = "the entry " + path + " is not an object";
            return false;
        }
        auto files = node->find("files");
        if (files != node->end() && !files->is_null()) {
            if (!files->is_object()) {
                problem = "the entry " + path + " has a file list that is not an object";
                return false;
            }
            for (const auto& [name, child] : files->items()) {
                pending.emplace_back(&child, path + "/" + name);
            }
        }
        if (!isFileNode(*node)) {
            continue;
        }
        if (!isByteCount((*node)["size"])) {
            problem = "the entry " + path + " has a size that is not a whole number of bytes";
            return false;
        }
        auto entry = fileEntryOf(*node);
        if (!entry) {
            problem =
                "the entry " + path + " has an offset that is not a decimal number below 2^31";
            return false;
        }
        // The offset is below 2^31 and the header size below 2^32 + 8: no overflow.
        uint64_t start = headerSize + entry->offset;
        if (start > totalSize || entry->size > totalSize - start) {
            problem = "the entry " + path + " reaches past the end of the image";
            return false;
        }
    }
    return true;
}

std::string describeImageProblem(const std::string& where, const std::string& problem) {
    return errors::makeErrorMsg(errors::CE_RS_UNBLDRE, where) + ": " + problem;
}

// Start-up, once the mode is settled: says where the application's files come from.
void logMode(const std::string& source) {
    debug::log(debug::INFO, "Resource mode \"" + getModeString() +
                                "\": application files are read from " + source);
}

std::string executablePath() {
    std::string path = sys::executablePath();
    return path.empty() ? std::string("the executable") : path;
}

// The injected section, or {nullptr, 0}; only looked for when the injector set the fuse.
std::pair<const char*, size_t> findSection() {
#ifdef CORVANE_HAVE_POSTJECT
    if (!postject_has_resource()) {
        return {nullptr, 0};
    }
    size_t size = 0;
    const void* data = postject_find_resource(kResourceName, &size, nullptr);
    return {static_cast<const char*>(data), data ? size : 0};
#else
    return {nullptr, 0};
#endif
}

void useImage(__Image&& image) {
    fileTree = std::move(image.tree);
    asarHeaderSize = image.headerSize;
    imageSize = image.size;
}

} // namespace

bool __readHeaderSize(std::string_view prefix, uint64_t totalSize, uint64_t& needed,
                      std::string& problem) {
    if (prefix.size() < 8 || totalSize < 8) {
        problem = "the image is shorter than its 8-byte size field";
        return false;
    }
    uint64_t headerSize = readLittleEndian32(prefix.data() + 4);
    if (headerSize < 8) {
        problem = "the header size " + std::to_string(headerSize) + " is below 8";
        return false;
    }
    if (headerSize + 8 > totalSize) {
        problem = "the header of " + std::to_string(headerSize) +
                  " bytes reaches past the end of the image (" + std::to_string(totalSize) +
                  " bytes)";
        return false;
    }
    needed = headerSize + 8;
    return true;
}

bool __parseImage(std::string_view bytes, uint64_t totalSize, __Image& image,
                  std::string& problem) {
    image = __Image{};
    uint64_t needed = 0;
    if (!__readHeaderSize(bytes, totalSize, needed, problem)) {
        return false;
    }
    if (bytes.size() < needed) {
        problem = "the header could not be read whole";
        return false;
    }
    // The header text follows the header block's two length fields. A zero byte ends the
    // input, so the zero padding after the JSON text is accepted.
    const char* first = bytes.data() + 16;
    const char* last = bytes.data() + needed;
    bool tooDeep = false;
    auto depthGuard = [&tooDeep](int depth, json::parse_event_t, json&) {
        tooDeep = tooDeep || depth > kMaxTreeDepth;
        return !tooDeep;
    };
    json tree;
    try {
        tree = json::parse(first, last, depthGuard, true, false);
    } catch (const json::exception& error) {
        problem = error.what();
        return false;
    }
    if (tooDeep) {
        problem = "the header is nested deeper than " + std::to_string(kMaxTreeDepth) + " levels";
        return false;
    }
    if (!checkTree(tree, needed, totalSize, problem)) {
        return false;
    }
    image.tree = std::move(tree);
    image.headerSize = needed;
    image.size = totalSize;
    return true;
}

std::optional<__FileEntry> __seekFilePos(const std::string& path, const json& tree) {
    const json* node = &tree;
    std::string component;
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = std::min(path.find('/', begin), path.size());
        component.assign(path, begin, end - begin);
        begin = end + 1;
        if (component.empty() || node == nullptr || !node->is_object()) {
            continue;
        }
        auto files = node->find("files");
        if (files == node->end() || files->is_null()) {
            continue; // below a file: the component is skipped
        }
        auto child = files->is_object() ? files->find(component) : files->end();
        node = child == files->end() ? nullptr : &*child;
    }
    return node ? fileEntryOf(*node) : std::nullopt;
}

std::pair<uint64_t, uint64_t> __windowInImage(uint64_t headerSize, const __FileEntry& entry,
                                              const fs::FileReaderOptions& window) {
    auto [start, length] = fs::clampWindow(window, static_cast<int64_t>(entry.size));
    return {headerSize + entry.offset + static_cast<uint64_t>(start),
            static_cast<uint64_t>(length)};
}

bool __makeEmbeddedFileTree() {
    auto [data, size] = findSection();
    if (data == nullptr || size == 0) {
        return false;
    }
    __Image image;
    std::string problem;
    if (!__parseImage(std::string_view(data, size), size, image, problem)) {
        debug::log(debug::ERROR,
                   describeImageProblem("injected into " + executablePath(), problem));
        return false;
    }
    useImage(std::move(image));
    struct stat info {};
    if (sys::statExecutable(info)) {
        recordImageFile(info);
    }
    return true;
}

// Logs the missing-bundle line when the file cannot be opened. At start a bundle that is not
// there is no error: the runtime goes on to the folder, and the line of the mode it settles on
// says so.
int __openResourceFile(bool atStart = false) {
    int fd = ::open(bundlePath().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int reason = errno; // for the caller: running out of descriptors is not a missing file
        if (!atStart || reason != ENOENT) {
            debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_RS_TREEGER, bundlePath()));
        }
        errno = reason;
    }
    return fd;
}

bool __makeBundleFileTree() {
    Descriptor file(__openResourceFile(true));
    if (file.fd < 0) {
        return false;
    }
    std::string path = bundlePath();
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        debug::log(debug::ERROR, describeImageProblem(path, "not a regular file"));
        return false;
    }
    auto total = static_cast<uint64_t>(info.st_size);
    std::string bytes;
    uint64_t needed = 0;
    std::string problem;
    bool ok = fs::__appendAt(file.fd, 0, 8, bytes);
    ok = ok && __readHeaderSize(bytes, total, needed, problem);
    // The rest of the header, after the 8 bytes already read.
    ok = ok && fs::__appendAt(file.fd, 8, static_cast<size_t>(needed - 8), bytes) &&
         bytes.size() == needed;
    if (!ok && problem.empty()) {
        problem = "the header could not be read";
    }
    __Image image;
    ok = ok && __parseImage(bytes, total, image, problem);
    if (!ok) {
        debug::log(debug::ERROR, describeImageProblem(path, problem));
        return false;
    }
    useImage(std::move(image));
    bundleIdentity = {info.st_dev, info.st_ino};
    recordImageFile(info);
    return true;
}

fs::FileWindowResult __openInBundle(const std::string& path, const fs::FileReaderOptions& window) {
    fs::FileWindowResult result;
    auto entry = __seekFilePos(path, fileTree);
    if (!entry) {
        result.status = errors::CE_RS_NOPATHE;
        return result;
    }
    Descriptor file(__openResourceFile());
    if (file.fd < 0) {
        result.status = errors::CE_RS_TREEGER;
        result.systemError = errno;
        return result;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || info.st_dev != bundleIdentity.device ||
        info.st_ino != bundleIdentity.inode || static_cast<uint64_t>(info.st_size) != imageSize) {
        debug::log(debug::ERROR,
                   describeImageProblem(bundlePath(), "the file was changed after start-up"));
        result.status = errors::CE_RS_TREEGER;
        return result;
    }
    auto [start, length] = __windowInImage(asarHeaderSize, *entry, window);
    result.window = fs::FileWindow(std::exchange(file.fd, -1), static_cast<int64_t>(start),
                                   static_cast<int64_t>(length));
    result.size = static_cast<int64_t>(entry->size);
    describeEntry(*entry, result);
    return result;
}

fs::FileWindowResult __openInEmbedded(const std::string& path,
                                      const fs::FileReaderOptions& window) {
    fs::FileWindowResult result;
    auto entry = __seekFilePos(path, fileTree);
    if (!entry) {
        result.status = errors::CE_RS_NOPATHE;
        return result;
    }
    auto [data, size] = findSection();
    if (data == nullptr || size != imageSize) {
        result.status = errors::CE_RS_TREEGER;
        return result;
    }
    auto [start, length] = __windowInImage(asarHeaderSize, *entry, window);
    result.window = fs::FileWindow(data + start, static_cast<int64_t>(length));
    result.size = static_cast<int64_t>(entry->size);
    describeEntry(*entry, result);
    return result;
}

// The whole window or nothing: the tree promised every byte of it. Only a bundle read can fail;
// injected bytes are in memory.
fs::FileReaderResult readWindow(fs::FileWindowResult&& file) {
    fs::FileReaderResult result;
    if (file.status != errors::CE_ST_OK) {
        result.status = file.status;
        return result;
    }
    if (!file.window.appendTo(result.data) ||
        static_cast<int64_t>(result.data.size()) != file.window.length()) {
        debug::log(debug::ERROR, describeImageProblem(bundlePath(), "a read failed"));
        result = {};
        result.status = errors::CE_RS_TREEGER;
        return result;
    }
    result.size = file.size;
    return result;
}

fs::FileReaderResult __getFileFromBundle(const std::string& path,
                                         const fs::FileReaderOptions& window) {
    return readWindow(__openInBundle(path, window));
}

fs::FileReaderResult __getFileFromEmbedded(const std::string& path,
                                           const fs::FileReaderOptions& window) {
    return readWindow(__openInEmbedded(path, window));
}

bool init(const std::string& directory, ResourceMode first) {
    appPath = directory;
    mode = first;
    imageVersion.clear();
    imageModifiedAt = -1;
    fileTree = nullptr;
    asarHeaderSize = 0;
    imageSize = 0;
    if (mode == ResourceModeDir) {
        return false;
    }
    if (mode == ResourceModeEmbedded) {
        if (__makeEmbeddedFileTree()) {
            logMode("the bundle injected into " + executablePath());
            return true;
        }
        mode = ResourceModeBundle;
    }
    if (__makeBundleFileTree()) {
        logMode(bundlePath());
        return true;
    }
    mode = ResourceModeDir;
    logMode(appPath);
    return false;
}

std::string describePath(const std::string& path) {
    switch (mode) {
    case ResourceModeBundle:
        return path + " in " + bundlePath();
    case ResourceModeEmbedded:
        return path + " in the bundle injected into " + executablePath();
    default:
        return appPath + path;
    }
}

fs::FileReaderResult getFile(const std::string& path, const fs::FileReaderOptions& window) {
    switch (mode) {
    case ResourceModeBundle:
        return __getFileFromBundle(path, window);
    case ResourceModeEmbedded:
        return __getFileFromEmbedded(path, window);
    default:
        return fs::readFile(appPath + path, window);
    }
}

fs::FileWindowResult openWindow(const std::string& path, const fs::FileReaderOptions& window) {
    switch (mode) {
    case ResourceModeBundle:
        return __openInBundle(path, window);
    case ResourceModeEmbedded:
        return __openInEmbedded(path, window);
    default:
        return fs::openWindow(appPath + path, window);
    }
}

bool extractFile(const std::string& path, const std::string& destination) {
    auto file = getFile(path, {-1, -1});
    if (file.status != errors::CE_ST_OK) {
        return false;
    }
    auto slash = destination.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        // Throws std::filesystem::filesystem_error, which the caller reports.
        std::filesystem::create_directories(destination.substr(0, slash));
    }
    return fs::writeFile({destination, file.data, false});
}

json getFileTree() {
    return fileTree;
}

std::string getModeString() {
    switch (mode) {
    case ResourceModeDir:
        return "directory";
    case ResourceModeBundle:
        return "bundle";
    default:
        return "embedded";
    }
}

bool isDirMode() {
    return mode == ResourceModeDir;
}
bool isBundleMode() {
    return mode == ResourceModeBundle;
}
bool isEmbeddedMode() {
    return mode == ResourceModeEmbedded;
}

void __reset() {
    mode = ResourceModeEmbedded;
    appPath.clear();
    fileTree = nullptr;
    asarHeaderSize = 0;
    imageSize = 0;
    bundleIdentity = {};
    imageVersion.clear();
    imageModifiedAt = -1;
}

} // namespace resources
