#include "core/process/signals.h"

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace signals {
namespace {

// The signal handler only writes the signal number here; the watcher thread does the rest.
int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &number, 1);
}

} // namespace

void onTermination(void (*handler)(int signal)) {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        return;
    }
    std::thread([handler] {
        unsigned char number = 0;
        while (::read(signalPipe[0], &number, 1) != 1) {
        }
        handler(number);
    }).detach();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace signals
