// The guard: the kernel's death signal reaches the children the runtime started, not the
// programs those start in turn (a shell runs most commands as its own child). A small copy of the
// runtime, forked once, keeps the list of the tied children's process groups; when the runtime
// dies, however it dies, the guard's end of a socket reaches end-of-file and the guard ends every
// group on the list, then itself. An orderly exit ends the groups itself (endAll).
#include "core/process/process.linux.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace process {
namespace {

struct GuardRecord {
    int32_t operation;
    int32_t group;
};

[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void guardMain(int socket) {
    ::syscall(SYS_setpgid, 0, 0);
    ::syscall(SYS_prctl, PR_SET_NAME, "corvane-guard", 0, 0, 0);
    long quiet = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR);
    for (long fd = 0; fd <= 2; ++fd) {
        ::syscall(SYS_dup2, quiet, fd);
    }
    ::syscall(SYS_dup2, socket, 3);
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    KernelSigaction defaults{SIG_DFL, 0, nullptr, 0};
    KernelSigaction ignore{SIG_IGN, 0, nullptr, 0};
    for (int number = 1; number < 65; ++number) {
        if (number != SIGKILL && number != SIGSTOP) {
            bool ignored = number == SIGINT || number == SIGTERM || number == SIGHUP;
            ::syscall(SYS_rt_sigaction, number, ignored ? &ignore : &defaults, nullptr,
                      sizeof(unsigned long));
        }
    }
    unsigned long emptyMask = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &emptyMask, nullptr, sizeof emptyMask);

    constexpr int kCapacity = 16384;
    static pid_t groups[kCapacity];
    int count = 0;
    for (;;) {
        GuardRecord record{};
        long got = ::syscall(SYS_read, 3, &record, sizeof record);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<long>(sizeof record)) {
            break;
        }
        if (record.operation == guardWatch && count < kCapacity) {
            groups[count++] = record.group;
        } else if (record.operation == guardForget) {
            for (int i = 0; i < count; ++i) {
                if (groups[i] == record.group) {
                    groups[i] = groups[--count];
                    break;
                }
            }
        } else if (record.operation == guardForgetAll) {
            count = 0;
        }
    }
    for (int i = 0; i < count; ++i) {
        ::syscall(SYS_kill, -groups[i], SIGTERM);
    }
    // A moment for the groups to close down, then whatever is left is ended.
    for (int round = 0; round < 20 && count > 0; ++round) {
        timespec pause{0, 50 * 1000 * 1000};
        ::syscall(SYS_nanosleep, &pause, nullptr);
        int alive = 0;
        for (int i = 0; i < count; ++i) {
            alive += ::syscall(SYS_kill, -groups[i], 0) == 0;
        }
        if (alive == 0) {
            count = 0;
        }
    }
    for (int i = 0; i < count; ++i) {
        ::syscall(SYS_kill, -groups[i], SIGKILL);
    }
    ::syscall(SYS_exit_group, 0);
    __builtin_unreachable();
}

// The runtime's end of the guard's socket, started on first use; -1 when no guard could start.
// Called with the registry's lock held.
int guardSocket() {
    static int socket = [] {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return -1;
        }
        pid_t guard = ::fork();
        if (guard == 0) {
            guardMain(ends[1]);
        }
        ::close(ends[1]);
        if (guard < 0) {
            ::close(ends[0]);
            return -1;
        }
        return ends[0];
    }();
    return socket;
}

} // namespace

void __tellGuard(GuardOperation operation, pid_t group) {
    int socket = guardSocket();
    if (socket < 0) {
        return;
    }
    GuardRecord record{operation, group};
    // MSG_NOSIGNAL: a guard that is gone must not end the runtime with SIGPIPE.
    [[maybe_unused]] auto sent = ::send(socket, &record, sizeof record, MSG_NOSIGNAL);
}

Registry& __registry() {
    static Registry* instance = new Registry();
    return *instance;
}

void endAll(std::chrono::milliseconds grace) {
    Registry& all = __registry();
    std::lock_guard<std::mutex> one(all.endAllLock);
    std::vector<std::shared_ptr<Process::State>> children;
    {
        std::lock_guard<std::mutex> guard(all.lock);
        all.ending = true;
        children.assign(all.live.begin(), all.live.end());
    }
    auto signalAll = [&](int number) {
        for (const auto& child : children) {
            std::lock_guard<std::mutex> guard(child->lock);
            if (!child->reaped) {
                ::kill(-child->pid, number);
                ::syscall(SYS_pidfd_send_signal, child->pidfd, number, nullptr, 0);
            }
        }
    };
    // Waits until every child has ended (their zombies keep the group ids reserved).
    auto waitAll = [&](std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::vector<pollfd> fds;
        for (const auto& child : children) {
            fds.push_back({child->pidfd, POLLIN, 0});
        }
        while (!fds.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(fds.data(), fds.size(), int(left.count())) == 0) {
                return;
            }
            fds.erase(std::remove_if(fds.begin(), fds.end(),
                                     [](const pollfd& fd) { return fd.revents != 0; }),
                      fds.end());
            for (auto& fd : fds) {
                fd.revents = 0;
            }
        }
    };
    if (!children.empty()) {
        signalAll(SIGTERM);
        waitAll(grace);
        // Whatever is left of each group, the children's own children included.
        signalAll(SIGKILL);
        waitAll(std::chrono::seconds(1));
    }
    std::lock_guard<std::mutex> guard(all.lock);
    if (!children.empty()) {
        __tellGuard(guardForgetAll, 0);
    }
    all.ending = false;
    all.changed.notify_all();
}

} // namespace process
