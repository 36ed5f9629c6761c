#include "app/platform.h"

namespace platform {

// A build without the window system's back end: every service keeps its default, which reports
// it as unavailable (window mode fails at start and may fall back to another mode).
Backends loadBackends(bool windowMode) {
    if (!windowMode) {
        return {};
    }
    return {"This runtime was built without the window system (-DCORVANE_GTK=OFF): use the cloud, "
            "browser or chrome mode (--mode=cloud).",
            ""};
}

} // namespace platform
