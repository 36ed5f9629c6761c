#pragma once

#include <cstdlib>

// A property every input must keep: when it does not, the fuzzer stops here and keeps the input.
inline void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}
