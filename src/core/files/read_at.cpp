#include "core/files/read_at.h"

#include "core/text/buffers.h"

#include <cerrno>
#include <unistd.h>
#include <version>

namespace fs {
namespace {

// Lets `fill` write up to `length` bytes after the end of `data` and keeps the count it returns.
// With C++23 the new bytes are not zeroed first: for a window of a megabyte that zeroing cost as
// much as the read itself.
template <typename Fill>
void appendFilled(std::string& data, size_t length, Fill fill) {
    size_t kept = data.size();
    helpers::reserveMore(data, length);
#ifdef __cpp_lib_string_resize_and_overwrite
    // `kept + length`, not the size handed to the callback: libstdc++ 12 hands over the grown
    // capacity there.
    data.resize_and_overwrite(kept + length,
                              [&](char* buffer, size_t) { return kept + fill(buffer + kept); });
#else
    data.resize(kept + length);
    data.resize(kept + fill(data.data() + kept));
#endif
}

} // namespace

bool __appendAt(int fd, int64_t offset, size_t length, std::string& data) {
    bool ok = true;
    appendFilled(data, length, [&](char* buffer) noexcept {
        size_t done = 0;
        while (done < length) {
            ssize_t got = ::pread(fd, buffer + done, length - done,
                                  static_cast<off_t>(offset + static_cast<int64_t>(done)));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                ok = false;
                return size_t{0};
            }
            if (got == 0) {
                break; // the file ends sooner
            }
            done += static_cast<size_t>(got);
        }
        return done;
    });
    return ok;
}

} // namespace fs
