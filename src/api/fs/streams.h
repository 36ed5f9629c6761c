#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Opened files: a file opened once under a small id, whose content is pushed to clients in
// blocks as `openedFile` events. Reads run on reader threads, so a slow disk or a large block
// never holds up the server thread; the requests of one file run one after the other, in the
// order they came. Every function here may be called from any thread.
namespace fs {

// One request on an opened file.
struct OpenedFileEvent {
    int32_t id = -1;
    std::string event; // "read", "readBinary", "readAll", "readAllBinary", "seek", "close"
    int64_t pos = -1;  // "seek": the new position; 0 or negative: the start
    int64_t size = -1; // the read actions: the block size; negative: 256 bytes
};

struct OpenedFileInfo {
    int32_t id = -1;
    bool eof = false;
    // The read position; -1 once a read has run into the end, until the next seek.
    int64_t pos = 0;
    // The bytes the last read delivered; 0 after the end-of-file check that ends a "readAll".
    int64_t lastRead = 0;
};

// Opens a regular file for reading and returns its id: the number of files open, or the
// smallest free id when that one is taken. -1 when it cannot be opened; `problem` then says why
// when the cause is not the file itself (no descriptor left, too many opened files).
int32_t openFile(const std::string& path, std::string* problem = nullptr);
// False for an unknown id or action. "close" takes effect at once: the id is free again and no
// event of that file follows, even of reads still waiting. Every other request waits its turn
// behind the file's earlier ones and answers with events. Unless false is returned, `done` runs
// once, without a lock held: for a read on its reader thread after its last event has been handed
// to the events sink, so that what `done` sends follows the read's events on every connection;
// for a request that a close dropped (or for the close itself) at the close.
bool updateOpenedFile(const OpenedFileEvent& request, std::function<void()> done = {});
// The state after the requests whose events have been sent.
std::optional<OpenedFileInfo> getOpenedFileInfo(int32_t id);
// Ascending.
std::vector<int32_t> getOpenedFiles();
// How many files may be open at once: half the process's descriptor limit, leaving the rest to
// connections, watches and child processes.
size_t __maxOpenedFiles();
// Closes every opened file (the runtime's reset for tests).
void __closeAllOpenedFiles();

} // namespace fs
