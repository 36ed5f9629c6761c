#pragma once

#include "errors.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// The internal file layer. Nothing here checks permissions: the native methods apply the
// filesystem scopes before they call in.
namespace fs {

// A read window; a negative field means "not given" (from the start / up to the end).
struct FileReaderOptions {
    int64_t pos = -1;
    int64_t size = -1;
};

struct FileReaderResult {
    errors::StatusCode status = errors::CE_ST_OK;
    std::string data;
    int64_t size = -1; // total size of the file; -1 until it was opened
};

struct FileWriterOptions {
    std::string filename;
    std::string data;
    bool append = false;
};

enum EntryType { FILE, DIRECTORY, OTHER };

struct FileStats {
    errors::StatusCode status = errors::CE_ST_OK;
    int64_t size = 0;
    EntryType entryType = OTHER;
    int64_t createdAt = 0;  // inode change time, whole seconds * 1000
    int64_t modifiedAt = 0; // whole seconds * 1000
};

struct DirReaderEntry {
    std::string entry;
    std::string path;
    EntryType type = OTHER;
};

struct DirReaderResult {
    errors::StatusCode status = errors::CE_ST_OK;
    std::vector<DirReaderEntry> entries;
};

// A window of a file that is open but not read yet (or of bytes already in memory): its bytes
// can be read straight into the buffer that needs them, such as the bytes of an HTTP response,
// instead of into a string of their own that is then copied. Move-only; closes its file.
class FileWindow {
public:
    FileWindow() = default;
    // Takes `fd` over.
    FileWindow(int fd, int64_t offset, int64_t length);
    // `bytes` must outlive the window.
    FileWindow(const char* bytes, int64_t length);
    ~FileWindow();
    FileWindow(FileWindow&& other) noexcept;
    FileWindow& operator=(FileWindow&& other) noexcept;
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    int64_t length() const { return length_; }
    // Where the bytes are: in the open file `fd()` from `offset()`, or in memory at `bytes()`
    // (null for a file).
    int fd() const { return fd_; }
    int64_t offset() const { return offset_; }
    const char* bytes() const { return bytes_; }
    // Appends the window's bytes to `data`: fewer when the file has shrunk since it was opened.
    // False, with `data` as it was, when a read fails.
    bool appendTo(std::string& data) const;

private:
    int fd_ = -1;
    const char* bytes_ = nullptr;
    int64_t offset_ = 0;
    int64_t length_ = 0;
};

// The outcome of opening a window: the status and `size` (the file's total size) as
// FileReaderResult has them.
struct FileWindowResult {
    errors::StatusCode status = errors::CE_ST_OK;
    FileWindow window;
    int64_t size = -1;
    // Why opening failed (an errno value), when the system said so; 0 otherwise.
    int systemError = 0;
    // Text that changes whenever the file's bytes may have changed (its size and modification
    // time), and the modification time in seconds since the epoch; for cache validators.
    std::string version;
    int64_t modifiedAt = -1;
};

// The window rule shared with the resource store: clamps {pos, size} to a file of `total` bytes.
// Returns {start, length}.
std::pair<int64_t, int64_t> clampWindow(const FileReaderOptions& window, int64_t total);
// The numbers in hexadecimal, joined by "-": the form of FileWindowResult::version.
std::string __versionOf(std::initializer_list<uint64_t> parts);

// One open, one positioned read of the window; CE_FS_FILRDER when the file cannot be read.
FileReaderResult readFile(const std::string& path, const FileReaderOptions& window = {});
// readFile up to the read: the file opened and the window clamped, with readFile's failures.
FileWindowResult openWindow(const std::string& path, const FileReaderOptions& window = {});
// False when the file cannot be opened, or when writing or closing it fails part-way.
bool writeFile(const FileWriterOptions& request);
FileStats getStats(const std::string& path);
// Throws std::filesystem::filesystem_error when `path` exists but is not a directory.
DirReaderResult readDirectory(const std::string& path, bool recursive);
std::string getDirectoryName(const std::string& path);
std::string getCurrentDirectory();
std::string applyPathConstants(const std::string& text);
std::string entryTypeToString(EntryType type);

} // namespace fs
