#include "api/custom/custom.h"

namespace custom {

std::vector<std::string> getMethods() {
    return {};
}

} // namespace custom
