#include "platform.h"

namespace platform {

// A build for servers: no window system. Every service keeps its default, which reports it as
// unavailable (window mode fails at start and may fall back to another mode).
void installBackends() {}

} // namespace platform
