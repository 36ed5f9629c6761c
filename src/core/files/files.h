#pragma once

#include "core/errors.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    // The window's bytes in `bytes`, as appendTo reads them.
    bool readInto(std::vector<uint8_t>& bytes) const;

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

// Whether the system can name `path`: it is not empty and holds no NUL byte (the system reads a
// path only up to its first NUL, so such a path would name another file). Every function here
// that touches a path fails for the others as it fails for a missing file.
bool isNamablePath(const std::string& path);

// One open, one positioned read of the window; CE_FS_FILRDER when the file cannot be read.
FileReaderResult readFile(const std::string& path, const FileReaderOptions& window = {});
// readFile up to the read: the file opened and the window clamped, with readFile's failures.
FileWindowResult openWindow(const std::string& path, const FileReaderOptions& window = {});
// readFile into `bytes`, read straight from the file into them; readFile's status.
errors::StatusCode readBytes(const std::string& path, const FileReaderOptions& window,
                             std::vector<uint8_t>& bytes);
// False when the file cannot be opened, or when writing or closing it fails part-way.
bool writeFile(const FileWriterOptions& request);
bool writeFile(const std::string& path, std::string_view data, bool append);
// Writes all of `data` to the open descriptor `fd`, again after short writes and interruptions;
// false when the system refuses part of it.
bool writeAll(int fd, std::string_view data);
FileStats getStats(const std::string& path);
// Throws std::filesystem::filesystem_error when `path` exists but is not a directory.
DirReaderResult readDirectory(const std::string& path, bool recursive);
std::string getDirectoryName(const std::string& path);
std::string getCurrentDirectory();
// Start-up, main thread: the application's directory, which ${CV_PATH} stands for.
void setAppPath(const std::string& path);
// The text with the path placeholders (${CV_PATH}, ${CV_OSDATAPATH}, ...) replaced.
std::string applyPathConstants(const std::string& text);
std::string entryTypeToString(EntryType type);

// The directory and its missing ancestors. CE_FS_DIRCRER when nothing had to be created (it
// exists); throws std::filesystem::filesystem_error when the system refuses (a file in the way,
// no permission).
errors::StatusCode createDirectory(const std::string& path);
// The path, and for a directory everything below it; symbolic links are removed, not followed.
// CE_FS_REMVERR when nothing was there; throws std::filesystem::filesystem_error when the system
// refuses.
errors::StatusCode remove(const std::string& path);
// rename(2): an existing destination file is replaced; CE_FS_MOVEERR when the system refuses.
errors::StatusCode move(const std::string& source, const std::string& destination);

struct CopyOptions {
    bool recursive = true; // false: only the files directly inside a source directory
    bool overwrite = true; // replace existing files
    bool skip = false;     // keep existing files (wins over overwrite)
};

// What a method needs of the object a path names: to examine or open it (a final link is
// followed), to create it as a file when missing (a final link is followed), or to make, remove or
// rename the entry itself (its directory is what is reached; a final link is the entry).
enum class Reach { examine, create, entry };

// A path as the file layer should use it: `path` names the very object that was reached when it
// was resolved (a held descriptor keeps it so, whatever is renamed or swapped afterwards), or is
// empty when it could not be reached; `refused` when it leads outside what the caller may touch.
struct ResolvedPath {
    std::string path;
    bool refused = false;
    int error = 0; // errno when `path` is empty
    std::shared_ptr<const void> hold;
};

// Resolves a path about to be read (write false) or created, changed or replaced (write true).
using PathResolver = std::function<ResolvedPath(const std::string& path, bool write, Reach reach)>;
// The resolver that takes every path as given.
ResolvedPath asGiven(const std::string& path, bool write, Reach reach);

struct CopyResult {
    // CE_ST_OK; CE_FS_COPYERR; or CE_FS_SCOPERR when `resolve` refused `refusedPath`.
    errors::StatusCode status = errors::CE_ST_OK;
    std::string refusedPath;
};

// Copies a file to `destination` (into it when it is a directory), or a directory tree, following
// symbolic links. Refuses a directory copied into itself and a tree whose links loop back to one
// of their own ancestors, and copies only regular files and directories. Every path read or
// written is reached through `resolve`, one entry at a time, so a link inside the tree (even one
// swapped in while the copy runs) cannot lead the copy outside what the caller may touch. A
// failure part-way leaves what was copied until then.
CopyResult copy(const std::string& source, const std::string& destination,
                const CopyOptions& options, const PathResolver& resolve = asGiven);

// createDirectory with each missing directory made in its parent as `resolve` reaches it as an
// entry, from the first one that `resolve` does not refuse (where the caller's reach begins) down;
// CE_FS_SCOPERR when it refuses one below that, CE_FS_DIRCRER when one cannot be made or none
// had to be.
errors::StatusCode createDirectory(const std::string& path, const PathResolver& resolve);

// The permission bits (0777) of the path, symbolic links followed; nullopt when it cannot be
// examined.
std::optional<unsigned> getPermissions(const std::string& path);
enum class PermissionsChange { add, remove, replace };
// Adds, removes or sets the permission bits of `mask` (0777 at most), symbolic links followed.
bool setPermissions(const std::string& path, unsigned mask, PermissionsChange change);
// access(2) with `mode` (0 existence, or 4 read, 2 write, 1 execute summed).
bool access(const std::string& path, int64_t mode);
// chmod(2); false for a mode outside 0 to 07777.
bool chmod(const std::string& path, int64_t mode);
// chown(2), symbolic links followed; -1 keeps that id. False for ids outside what the system
// has.
bool chown(const std::string& path, int64_t uid, int64_t gid);

} // namespace fs
