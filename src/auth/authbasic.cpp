#include "auth/authbasic.h"

namespace authbasic {

void init() {}

void exportAuthInfo() {}

} // namespace authbasic
