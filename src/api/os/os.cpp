#include "api/os/os.h"

#include <cstdlib>

namespace os {

bool setEnv(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

} // namespace os
