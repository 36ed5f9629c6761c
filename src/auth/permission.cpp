#include "auth/permission.h"

namespace permission {

void init() {}

} // namespace permission
