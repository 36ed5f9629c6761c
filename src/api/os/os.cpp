#include "api/os/os.h"

#include "core/process/process.h"

#include <cstdlib>

namespace os {

bool setEnv(const std::string& name, const std::string& value) {
    // Children copy the environment while they start; it must not change under them.
    auto environment = process::lockEnvironment();
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

} // namespace os
