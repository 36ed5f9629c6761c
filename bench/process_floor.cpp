// The floors of the process benchmark (bench/processes.mjs), measured without the runtime:
//
//   process_floor spawn COUNT   mean microseconds to start "/bin/sh -c /bin/true" with
//                               posix_spawn and wait for it
//   process_floor read FILE     MB/s of reading `cat FILE` through a pipe of 1 MiB (as the
//                               runtime's), 128 KiB at a time
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int spawn(int count) {
    char sh[] = "/bin/sh", dashC[] = "-c", command[] = "/bin/true";
    char* argv[] = {sh, dashC, command, nullptr};
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) {
            std::perror("posix_spawn");
            return 1;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    std::chrono::duration<double, std::micro> spent = Clock::now() - start;
    std::printf("%.1f\n", spent.count() / count);
    return 0;
}

int read(const char* file) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return 1;
    }
    ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    char cat[] = "/bin/cat";
    std::string path = file;
    char* argv[] = {cat, path.data(), nullptr};
    auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, cat, &actions, nullptr, argv, environ) != 0) {
        return 1;
    }
    ::close(ends[1]);
    static char buffer[131072];
    long long total = 0;
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        total += got;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::chrono::duration<double> spent = Clock::now() - start;
    std::printf("%.1f\n", total / 1e6 / spent.count());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "spawn") == 0) {
        return spawn(std::atoi(argv[2]));
    }
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) {
        return read(argv[2]);
    }
    std::fprintf(stderr, "usage: process_floor spawn COUNT | read FILE\n");
    return 2;
}
