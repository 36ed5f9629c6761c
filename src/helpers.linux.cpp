#include "helpers.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/random.h>

namespace helpers {

void __fillRandom(unsigned char* bytes, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        ssize_t got = ::getrandom(bytes + filled, count - filled, 0);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // Not expected on any kernel this runs on; a secret must never be guessable.
            throw std::runtime_error("no random source for a secret");
        }
    }
}

void __preferLargePages(char* data, size_t size) {
    constexpr uintptr_t kPage = 4096;
    constexpr size_t kWorthIt = 8u << 20;
    if (size < kWorthIt) {
        return;
    }
    uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kPage - 1);
    // A hint only: where transparent huge pages are off, nothing changes.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace helpers
