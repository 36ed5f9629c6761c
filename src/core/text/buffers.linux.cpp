#include "core/text/buffers.h"

#include <cstdint>
#include <sys/mman.h>

namespace helpers {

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
