#include "api/fs/streams.h"

#include "core/event_dispatch.h"
#include "core/files/files.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using json = nlohmann::json;

namespace fs {

struct OpenedFile {
    explicit OpenedFile(int descriptor) : fd(descriptor) {}
    ~OpenedFile() { ::close(fd); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    const int fd;
    // Only the reader draining the file reads it and uses the buffer, so I/O needs no lock.
    std::string buffer;

    // Guards what follows. Held while an event of the file is handed over, so that once "close"
    // has taken it, no event of the file can follow.
    std::mutex lock;
    std::deque<std::pair<OpenedFileEvent, std::function<void()>>> pending;
    bool scheduled = false; // queued for a reader, or being drained by one
    bool closed = false;
    // The read stream's state: its position and its end-of-file and failure flags.
    int64_t offset = 0;
    bool eof = false;
    bool fail = false;
    int64_t lastRead = 0;
};

void __dispatchOpenedFileEvt(int32_t id, const std::string& action, json data);
void __readStream(const OpenedFileEvent& request, OpenedFile& file);
bool __readStreamBlock(const OpenedFileEvent& request, OpenedFile& file, int64_t blockSize);

namespace {

constexpr int64_t kDefaultBlock = 256;
constexpr int kMaxReaders = 4;

std::mutex openedFilesLock;
// Lives for the process: readers may still hold files of a table that is being reset.
std::map<int32_t, std::shared_ptr<OpenedFile>>& openedFiles =
    *new std::map<int32_t, std::shared_ptr<OpenedFile>>();

bool isRead(const std::string& action) {
    return action == "read" || action == "readBinary" || action == "readAll" ||
           action == "readAllBinary";
}

bool isBinary(const std::string& action) {
    return action.size() >= 6 && action.compare(action.size() - 6, 6, "Binary") == 0;
}

void drain(const std::shared_ptr<OpenedFile>& file);

// A few threads shared by all opened files; a file with requests waits in `ready` for one.
// Started on first use and never stopped (it is never destroyed, so an exiting process cannot
// pull it from under a reader).
class ReaderPool {
public:
    void post(std::shared_ptr<OpenedFile> file) {
        std::lock_guard<std::mutex> guard(lock_);
        ready_.push_back(std::move(file));
        if (idle_ == 0 && threads_ < kMaxReaders) {
            ++threads_;
            std::thread([this] { loop(); }).detach();
        } else {
            wake_.notify_one();
        }
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<OpenedFile>> ready_;
    int threads_ = 0;
    int idle_ = 0;

    void loop() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            ++idle_;
            wake_.wait(guard, [this] { return !ready_.empty(); });
            --idle_;
            auto file = std::move(ready_.front());
            ready_.pop_front();
            guard.unlock();
            drain(file);
            file.reset();
            guard.lock();
        }
    }
};

ReaderPool& readers() {
    static ReaderPool* pool = new ReaderPool();
    return *pool;
}

void finish(const std::function<void()>& done) {
    if (done) {
        done();
    }
}

// Empties the queue of a file that is closing; the caller runs each request's `done` once the
// file's lock is let go.
std::vector<std::function<void()>> dropPending(OpenedFile& file) {
    std::vector<std::function<void()>> dropped;
    for (auto& entry : file.pending) {
        dropped.push_back(std::move(entry.second));
    }
    file.pending.clear();
    return dropped;
}

void drain(const std::shared_ptr<OpenedFile>& file) {
    for (;;) {
        OpenedFileEvent request;
        std::function<void()> done;
        {
            std::lock_guard<std::mutex> guard(file->lock);
            if (file->closed || file->pending.empty()) {
                file->scheduled = false;
                return;
            }
            request = std::move(file->pending.front().first);
            done = std::move(file->pending.front().second);
            file->pending.pop_front();
        }
        if (request.event == "seek") {
            std::lock_guard<std::mutex> guard(file->lock);
            file->eof = false;
            file->fail = false;
            file->offset = request.pos > 0 ? request.pos : 0;
        } else {
            __readStream(request, *file);
        }
        finish(done);
    }
}

// Reads up to `length` bytes at `offset` into `buffer`; fewer at the end of the file, or when
// a read fails.
void readAt(int fd, int64_t offset, int64_t length, std::string& buffer) {
    buffer.resize(static_cast<size_t>(length));
    size_t done = 0;
    while (done < buffer.size()) {
        ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    buffer.resize(done);
}

// The stream's peek: whether the next byte is the end of the file (which sets the end-of-file
// state). A stream already at the end fails it, as a stream's sentry does.
bool atEnd(OpenedFile& file) {
    int64_t offset = 0;
    {
        std::lock_guard<std::mutex> guard(file.lock);
        file.lastRead = 0;
        if (file.eof || file.fail) {
            file.fail = true;
            return true;
        }
        offset = file.offset;
    }
    char byte = 0;
    ssize_t got = 0;
    do {
        got = ::pread(file.fd, &byte, 1, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got == 1) {
        return false;
    }
    std::lock_guard<std::mutex> guard(file.lock);
    file.eof = true;
    return true;
}

} // namespace

void __dispatchOpenedFileEvt(int32_t id, const std::string& action, json data) {
    events::dispatch("openedFile", {{"id", id}, {"action", action}, {"data", std::move(data)}});
}

void __readStream(const OpenedFileEvent& request, OpenedFile& file) {
    {
        std::lock_guard<std::mutex> guard(file.lock);
        if (file.closed) {
            return;
        }
        if (file.eof) {
            __dispatchOpenedFileEvt(request.id, "end", nullptr);
            return;
        }
    }
    bool all = request.event == "readAll" || request.event == "readAllBinary";
    int64_t blockSize = request.size < 0 ? kDefaultBlock : request.size;
    // A "readAll" in blocks of nothing would never reach the end.
    if (all && blockSize == 0) {
        blockSize = kDefaultBlock;
    }
    while (!atEnd(file)) {
        if (!__readStreamBlock(request, file, blockSize) || !all) {
            break;
        }
    }
    std::lock_guard<std::mutex> guard(file.lock);
    if (!file.closed && file.eof) {
        __dispatchOpenedFileEvt(request.id, "end", nullptr);
    }
}

bool __readStreamBlock(const OpenedFileEvent& request, OpenedFile& file, int64_t blockSize) {
    int64_t offset = 0;
    {
        std::lock_guard<std::mutex> guard(file.lock);
        if (file.closed) {
            return false;
        }
        offset = file.offset;
    }
    // A client that reads slower than the disk is not sent blocks faster than it takes them.
    events::waitForRoom();
    // Only what the file holds is read (and allocated), however large the block asked for.
    struct stat info {};
    int64_t left = ::fstat(file.fd, &info) == 0 ? std::max<int64_t>(info.st_size - offset, 0) : 0;
    readAt(file.fd, offset, std::min(blockSize, left), file.buffer);
    auto got = static_cast<int64_t>(file.buffer.size());

    // Bytes go raw to the clients that take binary messages, as Base64 to the others.
    json data = isBinary(request.event)
                    ? json::binary(std::vector<uint8_t>(file.buffer.begin(), file.buffer.end()))
                    : json(file.buffer);
    std::lock_guard<std::mutex> guard(file.lock);
    if (file.closed) {
        return false;
    }
    file.offset += got;
    file.lastRead = got;
    if (got < blockSize) {
        file.eof = true;
        file.fail = true;
    }
    __dispatchOpenedFileEvt(request.id, isBinary(request.event) ? "dataBinary" : "data",
                            std::move(data));
    return true;
}

size_t __maxOpenedFiles() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1u << 20;
    }
    return std::max<size_t>(static_cast<size_t>(limit.rlim_cur / 2), 16);
}

int32_t openFile(const std::string& path, std::string* problem) {
    auto explain = [&](const std::string& why) {
        if (problem) {
            *problem = why;
        }
        return -1;
    };
    size_t most = __maxOpenedFiles();
    {
        std::lock_guard<std::mutex> guard(openedFilesLock);
        if (openedFiles.size() >= most) {
            return explain(std::to_string(most) + " files are open, as many as may be");
        }
    }
    if (!isNamablePath(path)) {
        return -1;
    }
    // Non-blocking, so that a named pipe cannot stall the caller; only regular files are taken,
    // since a pipe or a device has no end that "readAll" could reach.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno == EMFILE || errno == ENFILE ? explain("no file descriptor is left to open it")
                                                  : -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    auto file = std::make_shared<OpenedFile>(fd);

    std::lock_guard<std::mutex> guard(openedFilesLock);
    auto id = static_cast<int32_t>(openedFiles.size());
    if (openedFiles.count(id)) {
        // Some lower id was closed: take the lowest free one.
        id = 0;
        for (const auto& entry : openedFiles) {
            if (entry.first != id) {
                break;
            }
            ++id;
        }
    }
    openedFiles.emplace(id, std::move(file));
    return id;
}

bool updateOpenedFile(const OpenedFileEvent& request, std::function<void()> done) {
    if (request.event != "close" && request.event != "seek" && !isRead(request.event)) {
        return false;
    }
    std::shared_ptr<OpenedFile> file;
    {
        std::lock_guard<std::mutex> guard(openedFilesLock);
        auto entry = openedFiles.find(request.id);
        if (entry == openedFiles.end()) {
            return false;
        }
        file = entry->second;
        if (request.event == "close") {
            openedFiles.erase(entry);
        }
    }
    if (request.event == "close") {
        std::vector<std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> guard(file->lock);
            file->closed = true;
            dropped = dropPending(*file);
        }
        for (const auto& each : dropped) {
            finish(each);
        }
        finish(done);
        return true;
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(file->lock);
        file->pending.emplace_back(request, std::move(done));
        post = !file->scheduled;
        file->scheduled = true;
    }
    if (post) {
        readers().post(std::move(file));
    }
    return true;
}

std::optional<OpenedFileInfo> getOpenedFileInfo(int32_t id) {
    std::lock_guard<std::mutex> guard(openedFilesLock);
    auto entry = openedFiles.find(id);
    if (entry == openedFiles.end()) {
        return std::nullopt;
    }
    OpenedFile& file = *entry->second;
    std::lock_guard<std::mutex> fileGuard(file.lock);
    return OpenedFileInfo{id, file.eof, file.eof || file.fail ? -1 : file.offset, file.lastRead};
}

std::vector<int32_t> getOpenedFiles() {
    std::lock_guard<std::mutex> guard(openedFilesLock);
    std::vector<int32_t> ids;
    for (const auto& entry : openedFiles) {
        ids.push_back(entry.first);
    }
    return ids;
}

void __closeAllOpenedFiles() {
    std::map<int32_t, std::shared_ptr<OpenedFile>> closing;
    {
        std::lock_guard<std::mutex> guard(openedFilesLock);
        closing.swap(openedFiles);
    }
    std::vector<std::function<void()>> dropped;
    for (auto& [id, file] : closing) {
        std::lock_guard<std::mutex> guard(file->lock);
        file->closed = true;
        for (auto& each : dropPending(*file)) {
            dropped.push_back(std::move(each));
        }
    }
    for (const auto& each : dropped) {
        finish(each);
    }
}

} // namespace fs
