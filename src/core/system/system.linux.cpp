#include "core/system/system.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sys/sendfile.h>

namespace sys {

std::string executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

bool statExecutable(struct stat& info) {
    // The link, not the path it names: it stays the running file when that path is replaced.
    return ::stat("/proc/self/exe", &info) == 0;
}

void nameThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

ssize_t sendFile(int socket, int fd, int64_t& offset, std::size_t count) {
    off_t at = static_cast<off_t>(offset);
    ssize_t sent = ::sendfile(socket, fd, &at, count);
    offset = static_cast<int64_t>(at);
    return sent;
}

} // namespace sys
