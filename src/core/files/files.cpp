#include "core/files/files.h"

#include "core/files/read_at.h"
#include "core/system/user.h"
#include "core/text/buffers.h"
#include "core/text/text.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <libgen.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs {
namespace {

std::string appPath;

EntryType typeOf(const std::filesystem::file_status& status) {
    if (std::filesystem::is_regular_file(status)) {
        return FILE;
    }
    if (std::filesystem::is_directory(status)) {
        return DIRECTORY;
    }
    return OTHER;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

std::pair<int64_t, int64_t> clampWindow(const FileReaderOptions& window, int64_t total) {
    int64_t start = window.pos < 0 ? 0 : (window.pos > total ? total : window.pos);
    int64_t rest = total - start;
    int64_t length = (window.size < 0 || window.size > rest) ? rest : window.size;
    return {start, length};
}

std::string __versionOf(std::initializer_list<uint64_t> parts) {
    std::string text;
    char digits[17];
    for (uint64_t part : parts) {
        if (!text.empty()) {
            text += '-';
        }
        std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(part));
        text += digits;
    }
    return text;
}

FileWindow::FileWindow(int fd, int64_t offset, int64_t length)
    : fd_(fd), offset_(offset), length_(length) {}

FileWindow::FileWindow(const char* bytes, int64_t length) : bytes_(bytes), length_(length) {}

FileWindow::~FileWindow() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileWindow::FileWindow(FileWindow&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), bytes_(std::exchange(other.bytes_, nullptr)),
      offset_(std::exchange(other.offset_, 0)), length_(std::exchange(other.length_, 0)) {}

FileWindow& FileWindow::operator=(FileWindow&& other) noexcept {
    if (this != &other) {
        FileWindow old(std::move(*this));
        fd_ = std::exchange(other.fd_, -1);
        bytes_ = std::exchange(other.bytes_, nullptr);
        offset_ = std::exchange(other.offset_, 0);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

bool FileWindow::appendTo(std::string& data) const {
    if (bytes_) {
        helpers::reserveMore(data, static_cast<size_t>(length_));
        data.append(bytes_, static_cast<size_t>(length_));
        return true;
    }
    return length_ == 0 || __appendAt(fd_, offset_, static_cast<size_t>(length_), data);
}

bool FileWindow::readInto(std::vector<uint8_t>& bytes) const {
    bytes.resize(static_cast<size_t>(length_));
    if (bytes_) {
        std::memcpy(bytes.data(), bytes_, bytes.size());
        return true;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::pread(fd_, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(offset_ + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            bytes.clear();
            return false;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return true;
}

bool isNamablePath(const std::string& path) {
    return !path.empty() && path.find('\0') == std::string::npos;
}

FileWindowResult openWindow(const std::string& path, const FileReaderOptions& window) {
    FileWindowResult result;
    if (!isNamablePath(path)) {
        result.status = errors::CE_FS_FILRDER;
        return result;
    }
    // Non-blocking, so that a named pipe at the path cannot stall the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.systemError = errno;
    }
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        result.status = errors::CE_FS_FILRDER;
        return result;
    }
    auto [start, length] = clampWindow(window, info.st_size);
    result.window = FileWindow(fd, start, length);
    result.size = info.st_size;
    result.version = __versionOf({static_cast<uint64_t>(info.st_size),
                                  static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                                      static_cast<uint64_t>(info.st_mtim.tv_nsec)});
    result.modifiedAt = info.st_mtim.tv_sec;
    return result;
}

FileReaderResult readFile(const std::string& path, const FileReaderOptions& window) {
    FileReaderResult result;
    FileWindowResult file = openWindow(path, window);
    if (file.status != errors::CE_ST_OK || !file.window.appendTo(result.data)) {
        result.status = errors::CE_FS_FILRDER;
        return result;
    }
    result.size = file.size;
    return result;
}

errors::StatusCode readBytes(const std::string& path, const FileReaderOptions& window,
                             std::vector<uint8_t>& bytes) {
    FileWindowResult file = openWindow(path, window);
    if (file.status != errors::CE_ST_OK || !file.window.readInto(bytes)) {
        return errors::CE_FS_FILRDER;
    }
    return errors::CE_ST_OK;
}

bool writeFile(const FileWriterOptions& request) {
    return writeFile(request.filename, request.data, request.append);
}

bool writeFile(const std::string& path, std::string_view data, bool append) {
    if (!isNamablePath(path)) {
        return false;
    }
    // Non-blocking for the same reason: opening a pipe nobody reads fails instead of waiting.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, data);
    // Some file systems report a failed write-back only here (NFS, quota).
    if (::close(fd) != 0) {
        ok = false;
    }
    return ok;
}

bool writeAll(int fd, std::string_view data) {
    const char* next = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t wrote = ::write(fd, next, left);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        next += wrote;
        left -= static_cast<size_t>(wrote);
    }
    return true;
}

FileStats getStats(const std::string& path) {
    FileStats stats;
    struct stat info {};
    if (!isNamablePath(path) || ::stat(path.c_str(), &info) != 0) {
        stats.status = errors::CE_FS_NOPATHE;
        return stats;
    }
    stats.size = info.st_size;
    stats.entryType = S_ISREG(info.st_mode) ? FILE : S_ISDIR(info.st_mode) ? DIRECTORY : OTHER;
    stats.createdAt = static_cast<int64_t>(info.st_ctime) * 1000;
    stats.modifiedAt = static_cast<int64_t>(info.st_mtime) * 1000;
    return stats;
}

DirReaderResult readDirectory(const std::string& path, bool recursive) {
    DirReaderResult result;
    FileStats stats = getStats(path);
    if (stats.status != errors::CE_ST_OK) {
        result.status = stats.status;
        return result;
    }
    namespace stdfs = std::filesystem;
    auto add = [&](const stdfs::directory_entry& item) {
        std::error_code ignored;
        std::string full = item.path().string();
        result.entries.push_back({item.path().filename().string(), helpers::normalizePath(full),
                                  typeOf(item.status(ignored))});
    };
    // A directory that cannot be listed fails like a path that is not a directory (the iterator
    // throws); only directories below it that cannot be read are passed over.
    stdfs::directory_iterator{path};
    auto options = stdfs::directory_options::skip_permission_denied;
    if (recursive) {
        for (const auto& item : stdfs::recursive_directory_iterator(path, options)) {
            add(item);
        }
    } else {
        for (const auto& item : stdfs::directory_iterator(path, options)) {
            add(item);
        }
    }
    return result;
}

std::string getDirectoryName(const std::string& path) {
    std::unique_ptr<char[]> copy(helpers::cStrCopy(path));
    return ::dirname(copy.get());
}

std::string getCurrentDirectory() {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

void setAppPath(const std::string& path) {
    appPath = path;
}

std::string applyPathConstants(const std::string& text) {
    std::string out = text;
    // Plain text replacement: a "$" or "\" in a folder path is inserted as it is.
    replaceAll(out, "${CV_PATH}", appPath);
    for (const char* name : {"data", "cache", "documents", "pictures", "music", "video",
                             "downloads", "saveGames1", "saveGames2", "temp", "home", "desktop"}) {
        std::string upper = name;
        for (auto& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        std::string placeholder = "${CV_OS" + upper + "PATH}";
        if (out.find(placeholder) != std::string::npos) {
            replaceAll(out, placeholder, os::getPath(name));
        }
    }
    return out;
}

std::optional<unsigned> getPermissions(const std::string& path) {
    struct stat info {};
    if (!isNamablePath(path) || ::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(info.st_mode & 0777);
}

bool setPermissions(const std::string& path, unsigned mask, PermissionsChange change) {
    if (!isNamablePath(path)) {
        return false;
    }
    namespace stdfs = std::filesystem;
    auto options = change == PermissionsChange::add      ? stdfs::perm_options::add
                   : change == PermissionsChange::remove ? stdfs::perm_options::remove
                                                         : stdfs::perm_options::replace;
    std::error_code error;
    stdfs::permissions(path, static_cast<stdfs::perms>(mask & 0777), options, error);
    return !error;
}

bool access(const std::string& path, int64_t mode) {
    return isNamablePath(path) && mode >= INT_MIN && mode <= INT_MAX &&
           ::access(path.c_str(), static_cast<int>(mode)) == 0;
}

bool chmod(const std::string& path, int64_t mode) {
    return isNamablePath(path) && mode >= 0 && mode <= 07777 &&
           ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool chown(const std::string& path, int64_t uid, int64_t gid) {
    // (uid_t)-1 is "keep"; any other value must be an id the system can hold.
    auto fits = [](int64_t id) { return id >= -1 && id < static_cast<int64_t>(UINT32_MAX); };
    return isNamablePath(path) && fits(uid) && fits(gid) &&
           ::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0;
}

std::string entryTypeToString(EntryType type) {
    switch (type) {
    case FILE:
        return "FILE";
    case DIRECTORY:
        return "DIRECTORY";
    default:
        return "OTHER";
    }
}

} // namespace fs
