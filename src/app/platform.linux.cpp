#include "app/platform.h"

#include "api/os/shell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// The loader opens a module by name only, and the memory file's one name is under /proc: where
// /proc is not the kernel's (missing in a bare chroot, or another file system mounted over it),
// that name could lead to any file. Why `path` does not lead to the memory file `fd`, or "" when
// it does (the same file system and inode, as the kernel's /proc/self/fd gives). Mounting over
// /proc between this look and the load takes the right to change this process's mounts, which
// is already all there is to take.
std::string whyNotTheMemoryFile(int fd, const std::string& path, std::string& remedy) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        return std::string("its memory file cannot be read back (") + std::strerror(errno) + ")";
    }
    struct stat named {};
    int error = ::stat(path.c_str(), &named) == 0 ? 0 : errno;
    if (error == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino) {
        return "";
    }
    remedy = "Mount the kernel's proc file system on /proc (mount -t proc proc /proc) to run this "
             "application.";
    if (error == 0) {
        return path + " leads to another file than the runtime's memory file, so /proc is not "
                      "the kernel's proc file system; nothing was loaded from it";
    }
    struct statfs proc {};
    if (::statfs("/proc", &proc) != 0 || proc.f_type != PROC_SUPER_MAGIC) {
        return "the kernel's proc file system is not mounted on /proc, and the runtime loads its "
               "window system's module from memory through /proc/self/fd";
    }
    remedy.clear();
    return "its memory file cannot be opened as " + path + " (" + std::strerror(error) + ")";
}

// The module, loaded once for the rest of the process (never unloaded: GTK, its threads and the
// services' objects live in it until the end), or why it could not be.
std::mutex moduleLock;
bool moduleTried = false;
void* moduleHandle = nullptr;
std::string moduleProblem;
std::string moduleRemedy;

void* loadModule(std::string& problem, std::string* remedy = nullptr) {
    std::lock_guard<std::mutex> guard(moduleLock);
    if (!moduleTried) {
        moduleTried = true;
        int fd = moduleFile(moduleProblem);
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        std::string refusal = fd >= 0 ? whyNotTheMemoryFile(fd, path, moduleRemedy) : "";
        if (!refusal.empty()) {
            moduleProblem = loadFailure(refusal);
        } else if (fd >= 0) {
            moduleHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!moduleHandle) {
                const char* error = ::dlerror();
                std::string why = error ? error : "the loader gave no reason";
                // The loader names the memory file first; what matters is the library it names
                // next.
                if (why.rfind(path + ": ", 0) == 0) {
                    why.erase(0, path.size() + 2);
                }
                moduleProblem = loadFailure(why);
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    problem = moduleProblem;
    if (remedy) {
        *remedy = moduleRemedy;
    }
    return moduleHandle;
}

template <typename Function>
Function entry(void* module, const char* name, std::string& problem) {
    auto function = reinterpret_cast<Function>(::dlsym(module, name));
    if (!function) {
        problem = loadFailure(std::string("the module has no entry ") + name);
    }
    return function;
}

// The trash needs GIO but neither a display nor a session bus, so it works in every mode: where
// start-up does not load the module, the first move to the trash does, and takes only GIO's
// trash from it.
class TrashOnFirstUse : public os::Trash {
public:
    bool moveToTrash(const std::string& path, std::string& reason) override {
        std::call_once(once_, [this] {
            void* module = loadModule(problem_);
            if (!module) {
                return;
            }
            if (auto make = entry<os::Trash* (*)()>(module, "corvane_gtk_make_trash", problem_)) {
                trash_.reset(make());
            }
        });
        if (!trash_) {
            reason = problem_;
            return false;
        }
        return trash_->moveToTrash(path, reason);
    }

private:
    std::once_flag once_;
    std::unique_ptr<os::Trash> trash_;
    std::string problem_;
};

} // namespace

Backends loadBackends(bool windowMode) {
    // Outside window mode the back end serves the desktop services (dialogs, notifications, the
    // tray, the clipboard), which need a display or a session bus: a server has neither and
    // never pays for the window system.
    if (!windowMode && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") &&
        !isSet("DBUS_SESSION_BUS_ADDRESS")) {
        os::setTrash(std::make_unique<TrashOnFirstUse>());
        return {};
    }
    Backends failed;
    void* module = loadModule(failed.problem, &failed.remedy);
    if (!module) {
        return failed;
    }
    auto install = entry<void (*)()>(module, "corvane_gtk_install", failed.problem);
    if (!install) {
        return failed;
    }
    install();
    return {};
}

} // namespace platform
