#include "api/extensions/extensions.h"

#include "api/debug/debug.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace extensions {
namespace {
// Written on the main thread while the server thread may already read it.
std::mutex lock;
std::vector<std::string> loadedExtensions;
bool initialized = false;
} // namespace

void loadOne(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock);
    loadedExtensions.push_back(id);
}

bool isLoaded(const std::string& id) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(loadedExtensions.begin(), loadedExtensions.end(), id) !=
           loadedExtensions.end();
}

bool isInitialized() {
    return initialized;
}

void init() {
    debug::log(debug::WARNING, "Extensions are not supported by this build yet; none was started.");
}

} // namespace extensions
