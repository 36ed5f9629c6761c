#include "core/text/buffers.h"

namespace helpers {

void reserveMore(std::string& text, size_t size) {
    size_t needed = text.size() + size;
    if (needed <= text.capacity()) {
        return;
    }
    text.reserve(needed);
    __preferLargePages(text.data(), text.capacity() + 1);
}

} // namespace helpers
