#include "core/system/system.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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

std::string startAgain() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (line.empty()) {
        return "its command line cannot be read";
    }
    std::vector<std::string> args;
    for (size_t at = 0; at < line.size();) {
        size_t end = line.find('\0', at);
        end = end == std::string::npos ? line.size() : end;
        args.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // What this process holds open (its listening socket, its lock) goes with it; the new one
    // opens its own.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            int fd = std::atoi(entry.path().filename().c_str());
            if (fd > 2) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
    }
    // The new program starts with no signal blocked, as any program does.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve("/proc/self/exe", argv.data(), environ);
    return std::strerror(errno);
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
