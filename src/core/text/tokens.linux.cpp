#include "core/text/tokens.h"

#include <cerrno>
#include <stdexcept>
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

} // namespace helpers
