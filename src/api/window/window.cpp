#include "api/window/window.h"

namespace window {

bool isSavedStateLoaded() {
    return false;
}

} // namespace window
