// Each child has one thread of its own that reads its output pipes, writes its queued input,
// notices its end through a pidfd, and reaps it; the handle's operations on a running child talk
// to that thread through the shared state.
#include "core/process/process.linux.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace process {
namespace {

using State = Process::State;

int decodeStatus(int raw) {
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) {
        return WTERMSIG(raw);
    }
    return -1;
}

// Called with state.lock held.
void closeInput(State& state) {
    __closeFd(state.inFd);
    state.inOpen = false;
    state.pending.clear();
    state.pendingOffset = 0;
    state.pendingBytes = 0;
}

// Writes what the pipe takes now. Called with state.lock held; the descriptor is non-blocking.
void writePending(State& state) {
    while (!state.pending.empty() && state.inFd >= 0) {
        const std::string& front = state.pending.front();
        ssize_t written = ::write(state.inFd, front.data() + state.pendingOffset,
                                  front.size() - state.pendingOffset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                // The child closed its input or ended: what is left cannot be delivered.
                closeInput(state);
            }
            return;
        }
        state.pendingOffset += static_cast<std::size_t>(written);
        state.pendingBytes -= static_cast<std::size_t>(written);
        if (state.pendingOffset == front.size()) {
            state.pending.pop_front();
            state.pendingOffset = 0;
        }
    }
    if (state.pending.empty() && state.inCloseRequested) {
        __closeFd(state.inFd);
    }
}

void deliver(State& state, const Output& output, const char* bytes, std::size_t size) {
    std::lock_guard<std::mutex> guard(state.deliver);
    if (!state.detached && output) {
        output(bytes, size);
    }
}

} // namespace

Process::State::~State() {
    for (int fd : {pidfd, wakeFd, outFd, errFd, inFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void Process::State::wake() const {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
}

void __closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void __serveChild(std::shared_ptr<State> shared) {
    State& state = *shared;
    // A write to the input of a child that has gone fails with EPIPE instead of ending the
    // runtime; the signal stays pending on this thread, which blocks it.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    std::unique_ptr<char[]> buffer(new char[state.readBufferSize]);
    bool exited = false;
    for (;;) {
        if (state.detached) {
            __closeFd(state.outFd);
            __closeFd(state.errFd);
        }
        pollfd fds[5];
        nfds_t count = 0;
        int wakeAt = -1, exitAt = -1, outAt = -1, errAt = -1, inAt = -1;
        fds[wakeAt = count++] = {state.wakeFd, POLLIN, 0};
        if (!exited) {
            fds[exitAt = count++] = {state.pidfd, POLLIN, 0};
        }
        if (state.outFd >= 0) {
            fds[outAt = count++] = {state.outFd, POLLIN, 0};
        }
        if (state.errFd >= 0) {
            fds[errAt = count++] = {state.errFd, POLLIN, 0};
        }
        {
            std::lock_guard<std::mutex> guard(state.lock);
            // A handle destroyed after closeStdin() still delivers the input it queued.
            if (exited || (state.detached && !state.inCloseRequested)) {
                closeInput(state);
            }
            writePending(state);
            if (state.inFd >= 0 && !state.pending.empty()) {
                fds[inAt = count++] = {state.inFd, POLLOUT, 0};
            }
        }
        if (exited && state.outFd < 0 && state.errFd < 0) {
            break;
        }
        if (::poll(fds, count, -1) < 0) {
            continue;
        }
        if (fds[wakeAt].revents) {
            uint64_t ignored = 0;
            [[maybe_unused]] auto read = ::read(state.wakeFd, &ignored, sizeof ignored);
        }
        if (exitAt >= 0 && fds[exitAt].revents) {
            exited = true;
        }
        for (auto [at, fd, output] : {std::tuple{outAt, &state.outFd, &state.stdOut},
                                      std::tuple{errAt, &state.errFd, &state.stdErr}}) {
            if (at < 0 || fds[at].revents == 0) {
                continue;
            }
            // What the pipe holds, up to a full chunk, goes out as one.
            std::size_t filled = 0;
            bool over = false;
            while (filled < state.readBufferSize) {
                ssize_t size = ::read(*fd, buffer.get() + filled, state.readBufferSize - filled);
                if (size > 0) {
                    filled += static_cast<std::size_t>(size);
                } else if (size < 0 && errno == EINTR) {
                    continue;
                } else {
                    over = size == 0 || errno != EAGAIN;
                    break;
                }
            }
            if (filled > 0) {
                deliver(state, *output, buffer.get(), filled);
            }
            if (over) {
                __closeFd(*fd);
            }
        }
    }

    if (state.endsWithRuntime) {
        Registry& all = __registry();
        std::unique_lock<std::mutex> guard(all.lock);
        all.changed.wait(guard, [&] { return !all.ending; });
        all.live.erase(shared);
        __tellGuard(guardForget, state.pid);
    }
    int status = -1;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        int raw = 0;
        pid_t done;
        do {
            done = ::waitpid(state.pid, &raw, 0);
        } while (done < 0 && errno == EINTR);
        status = done == state.pid ? decodeStatus(raw) : -1;
        state.status = status;
        state.signal = done == state.pid && WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
        __closeFd(state.pidfd);
        state.reaped = true;
    }
    {
        std::lock_guard<std::mutex> guard(state.deliver);
        if (!state.detached && state.onExit) {
            state.onExit(status);
        }
    }
    std::lock_guard<std::mutex> guard(state.lock);
    state.finished = true;
    state.changed.notify_all();
}

Process::~Process() {
    if (!state_ || state_->pid < 0) {
        return;
    }
    {
        std::unique_lock<std::mutex> guard(state_->deliver, std::defer_lock);
        if (std::this_thread::get_id() != state_->ioThread) {
            guard.lock();
        }
        state_->detached = true;
    }
    state_->wake();
}

pid_t Process::id() const {
    return state_->pid;
}

const std::string& Process::error() const {
    return state_->error;
}

int Process::wait() {
    if (state_->pid < 0) {
        return -1;
    }
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->changed.wait(guard, [&] { return state_->finished; });
    return state_->status;
}

std::optional<int> Process::waitFor(std::chrono::milliseconds timeout) {
    if (state_->pid < 0) {
        return -1;
    }
    std::unique_lock<std::mutex> guard(state_->lock);
    if (!state_->changed.wait_for(guard, timeout, [&] { return state_->finished; })) {
        return std::nullopt;
    }
    return state_->status;
}

int Process::exitSignal() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->signal;
}

bool Process::write(std::string bytes) {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (!state_->inOpen || state_->inFd < 0 || state_->inCloseRequested) {
            return false;
        }
        if (!bytes.empty()) {
            state_->pendingBytes += bytes.size();
            state_->pending.push_back(std::move(bytes));
        }
    }
    state_->wake();
    return true;
}

std::size_t Process::queuedInput() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->pendingBytes;
}

void Process::closeStdin() {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (state_->inCloseRequested || state_->inFd < 0) {
            return;
        }
        state_->inCloseRequested = true;
    }
    state_->wake();
}

bool Process::signal(int number) {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->pid < 0 || state_->reaped) {
        return false;
    }
    // The child may have left its group; it still gets the signal itself.
    return ::kill(-state_->pid, number) == 0 ||
           ::syscall(SYS_pidfd_send_signal, state_->pidfd, number, nullptr, 0) == 0;
}

bool Process::kill(bool force) {
    return signal(force ? SIGKILL : SIGINT);
}

} // namespace process
