#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// The window system's back end, a shared module built with the runtime and carried inside the
// executable (so a packed application stays one file, and the module always matches the runtime
// that calls it).
extern "C" const unsigned char corvane_gtk_module_start[];
extern "C" const unsigned char corvane_gtk_module_end[];

namespace platform {
namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

std::string loadFailure(const std::string& what) {
    return "The window system could not be loaded: " + what + ".";
}

// The module's bytes in a sealed memory file: the loader maps it as it maps a file on disk, and
// nothing is written where another process could change it before it is loaded.
int moduleFile(std::string& problem) {
    int fd = ::memfd_create("corvane-gtk", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        problem = loadFailure(std::string("no memory file for it (") + std::strerror(errno) + ")");
        return -1;
    }
    const unsigned char* next = corvane_gtk_module_start;
    while (next < corvane_gtk_module_end) {
        ssize_t written = ::write(fd, next, static_cast<size_t>(corvane_gtk_module_end - next));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            problem = loadFailure(std::string("it could not be written to memory (") +
                                  std::strerror(errno) + ")");
            ::close(fd);
            return -1;
        }
        next += written;
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

} // namespace

std::string loadBackends(bool windowMode) {
    // Outside window mode the back end serves the desktop services (dialogs, notifications, the
    // tray, the clipboard), which need a display or a session bus: a server has neither and
    // never pays for the window system.
    if (!windowMode && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") &&
        !isSet("DBUS_SESSION_BUS_ADDRESS")) {
        return "";
    }
    std::string problem;
    int fd = moduleFile(problem);
    if (fd < 0) {
        return problem;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Never unloaded: GTK, its threads and the services' objects live in it until the end.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (!module) {
        const char* error = ::dlerror();
        std::string why = error ? error : "the loader gave no reason";
        // The loader names the memory file first; what matters is the library it names next.
        if (why.rfind(path + ": ", 0) == 0) {
            why.erase(0, path.size() + 2);
        }
        return loadFailure(why);
    }
    auto install = reinterpret_cast<void (*)()>(::dlsym(module, "corvane_gtk_install"));
    if (!install) {
        return loadFailure("the module has no entry corvane_gtk_install");
    }
    install();
    return "";
}

} // namespace platform
