// Start-up of the runtime in cloud mode: the time from exec until the server accepts a
// connection, and the private memory (USS) of the idle process a moment later, for several
// builds side by side in one run. Median of the runs of each.
//
// The runtimes start as on a server, without a display or a session bus.
//
//   startup RUNS BINARY [BINARY...]     e.g. startup 30 build-server/corvane build/corvane
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Private_Clean + Private_Dirty of every mapping, in KiB.
long privateKiB(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long total = 0;
    while (std::getline(rollup, line)) {
        long value = 0;
        if (std::sscanf(line.c_str(), "Private_Clean: %ld", &value) == 1 ||
            std::sscanf(line.c_str(), "Private_Dirty: %ld", &value) == 1) {
            total += value;
        }
    }
    return total;
}

struct Run {
    double readyMs = 0;
    long ussKiB = 0;
};

Run once(const std::string& binary, const std::string& appDir) {
    int port = freePort();
    std::string pathFlag = "--path=" + appDir;
    std::string portFlag = "--port=" + std::to_string(port);
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), pathFlag.data(), portFlag.data(),
                            nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto start = Clock::now();
    if (::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    Run run;
    while (!accepts(port)) {
        if (Clock::now() - start > std::chrono::seconds(10)) {
            std::fprintf(stderr, "%s did not start\n", binary.c_str());
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    run.readyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.ussKiB = privateKiB(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return run;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS BINARY [BINARY...]\n", argv[0]);
        return 2;
    }
    int runs = std::max(1, std::atoi(argv[1]));
    // As on a server: no display and no session bus, so the one runtime never loads its window
    // system for the desktop's services.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
        ::unsetenv(name);
    }
    char pattern[] = "/tmp/corvane-startup-XXXXXX";
    std::string appDir = ::mkdtemp(pattern);
    std::ofstream(appDir + "/corvane.config.json")
        << R"({"applicationId": "bench.startup", "defaultMode": "cloud", "enableServer": true,
               "enableNativeAPI": true, "logging": {"writeToLogFile": false}})";
    std::ofstream(appDir + "/index.html") << "<!DOCTYPE html><p>hello</p>";

    std::vector<std::vector<Run>> results(argc - 2);
    // Interleaved, so that a burst of load on the machine falls on every build alike.
    for (int i = 0; i < runs; ++i) {
        for (int b = 2; b < argc; ++b) {
            results[b - 2].push_back(once(argv[b], appDir));
        }
    }
    std::printf("%-40s %12s %12s\n", "build (median of runs)", "ready ms", "USS MiB");
    double firstReady = 0;
    double firstUss = 0;
    for (int b = 2; b < argc; ++b) {
        std::vector<double> ready;
        std::vector<long> uss;
        for (const auto& run : results[b - 2]) {
            ready.push_back(run.readyMs);
            uss.push_back(run.ussKiB);
        }
        double readyMedian = median(ready);
        double ussMedian = median(uss) / 1024.0;
        std::printf("%-40s %12.2f %12.2f", argv[b], readyMedian, ussMedian);
        if (b == 2) {
            firstReady = readyMedian;
            firstUss = ussMedian;
            std::printf("\n");
        } else {
            std::printf("   (%.2fx the time, %.2fx the memory of the first)\n",
                        readyMedian / firstReady, ussMedian / firstUss);
        }
    }
    std::string cleanup = "rm -rf " + appDir;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
