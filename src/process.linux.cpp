// Child processes on Linux: clone(CLONE_VM | CLONE_VFORK) as posix_spawn does it (no copy of the
// runtime's memory, the parent waits until the child has called execve), with the one step
// posix_spawn cannot do: PR_SET_PDEATHSIG in the child.
//
// The kernel sends the death signal when the *thread* that created the child ends, not the
// process. Children that must end with the runtime are therefore all created by one thread that
// lives as long as the process (the spawner); children meant to outlive it are created by the
// calling thread.
//
// Each child has one thread of its own that reads its output pipes, writes its queued input,
// notices its end through a pidfd, and reaps it.
#include "process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_set>
#include <utility>

extern char** environ;

namespace process {

// Shared by the handle and the child's thread, which outlives a handle destroyed early.
struct Process::State {
    pid_t pid = -1;
    int pidfd = -1;
    int wakeFd = -1;
    std::string error;
    bool endsWithRuntime = true;
    std::size_t readBufferSize = 131072;
    Output stdOut;
    Output stdErr;
    std::function<void(int)> onExit;
    std::thread::id ioThread;

    // Owned by the child's thread.
    int outFd = -1;
    int errFd = -1;

    std::mutex lock;
    std::condition_variable changed;
    int inFd = -1;
    bool inOpen = false;
    bool inCloseRequested = false;
    std::deque<std::string> pending;
    std::size_t pendingOffset = 0;
    bool reaped = false;
    bool finished = false;
    int status = -1;
    int signal = 0;

    // Held while a callback runs, so that a handle destroyed on another thread waits for it.
    std::mutex deliver;
    std::atomic<bool> detached{false};

    ~State() {
        for (int fd : {pidfd, wakeFd, outFd, errFd, inFd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void wake() const {
        uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    }
};

namespace {

using State = Process::State;

// Children that end with the runtime and have not been reaped yet. Never destroyed: endAll may
// run while the process exits.
struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_set<std::shared_ptr<State>> live;
    // While endAll runs, children are not reaped, so that a group id stays theirs until it has
    // been signalled.
    bool ending = false;
    std::mutex endAllLock;
};

Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

std::mutex& environmentMutex() {
    static std::mutex* instance = new std::mutex();
    return *instance;
}

// --- The child, between clone and execve ----------------------------------------------------
//
// It shares the runtime's memory while the parent thread waits, so it touches nothing but this
// block and makes raw system calls only: no allocation, no lock, no sanitizer hook.

struct ChildSetup {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    bool endsWithRuntime = false;
    pid_t parent = 0;
    // Written by a child that fails before execve, read by the parent once it runs again.
    volatile int failedErrno = 0;
    volatile int failedStep = 0;
};

enum Step { stepNone, stepSetup, stepCwd, stepExec };

struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void
childFail(ChildSetup* setup, int step, int error) {
    setup->failedErrno = error;
    setup->failedStep = step;
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

__attribute__((no_sanitize("address", "undefined"))) bool childDup(int from, int to) {
    if (from < 0) {
        return true;
    }
    if (from == to) {
        // dup2 onto itself keeps close-on-exec set.
        return ::syscall(SYS_fcntl, to, F_SETFD, 0) == 0;
    }
    return ::syscall(SYS_dup2, from, to) == to;
}

__attribute__((no_sanitize("address", "undefined"))) int childMain(void* argument) {
    auto* setup = static_cast<ChildSetup*>(argument);
    // Handlers belong to the runtime and ignored signals (SIGPIPE) would be inherited by the
    // program: every signal starts with its default action.
    KernelSigaction defaults{SIG_DFL, 0, nullptr, 0};
    for (int number = 1; number < 65; ++number) {
        if (number != SIGKILL && number != SIGSTOP) {
            ::syscall(SYS_rt_sigaction, number, &defaults, nullptr, sizeof(unsigned long));
        }
    }
    if (setup->endsWithRuntime) {
        if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
            childFail(setup, stepSetup, errno);
        }
        // The runtime died between clone and prctl: the signal will never come.
        if (::syscall(SYS_getppid) != setup->parent) {
            childFail(setup, stepSetup, ESRCH);
        }
    }
    if (::syscall(SYS_setpgid, 0, 0) != 0) {
        childFail(setup, stepSetup, errno);
    }
    if (!childDup(setup->stdinFd, 0) || !childDup(setup->stdoutFd, 1) ||
        !childDup(setup->stderrFd, 2)) {
        childFail(setup, stepSetup, errno);
    }
    if (setup->cwd && ::syscall(SYS_chdir, setup->cwd) != 0) {
        childFail(setup, stepCwd, errno);
    }
    // Every descriptor of the runtime above 2 is closed, whether or not it was opened with
    // close-on-exec (libraries do not always).
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        for (long fd = 3; fd < 65536; ++fd) {
            ::syscall(SYS_close, fd);
        }
    }
    unsigned long emptyMask = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &emptyMask, nullptr, sizeof emptyMask);
    ::syscall(SYS_execve, setup->path, setup->argv, setup->envp);
    childFail(setup, stepExec, errno);
}

struct CloneResult {
    pid_t pid = -1;
    int pidfd = -1;
    int error = 0;
};

// Runs on the thread that is to be the child's parent.
CloneResult cloneChild(ChildSetup& setup) {
    constexpr std::size_t kStackSize = 64 * 1024;
    auto stack = std::make_unique<char[]>(kStackSize);
    // No signal handler may run in the child while it shares the runtime's memory.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    CloneResult result;
    int pidfd = -1;
    result.pid = ::clone(childMain, stack.get() + kStackSize,
                         CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &setup, &pidfd);
    result.error = result.pid < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    result.pidfd = pidfd;
    return result;
}

// The thread that creates every child that ends with the runtime; it never ends.
class Spawner {
public:
    Spawner() {
        std::thread([this] { serve(); }).detach();
    }

    CloneResult run(ChildSetup& setup) {
        std::lock_guard<std::mutex> one(submit_);
        std::unique_lock<std::mutex> guard(lock_);
        job_ = &setup;
        done_ = false;
        changed_.notify_all();
        changed_.wait(guard, [&] { return done_; });
        job_ = nullptr;
        return result_;
    }

private:
    void serve() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [&] { return job_ != nullptr && !done_; });
            ChildSetup* job = job_;
            guard.unlock();
            CloneResult result = cloneChild(*job);
            guard.lock();
            result_ = result;
            done_ = true;
            changed_.notify_all();
        }
    }

    std::mutex submit_;
    std::mutex lock_;
    std::condition_variable changed_;
    ChildSetup* job_ = nullptr;
    bool done_ = false;
    CloneResult result_;
};

Spawner& spawner() {
    static Spawner* instance = new Spawner();
    return *instance;
}

// --- The child's thread ---------------------------------------------------------------------

int decodeStatus(int raw) {
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) {
        return WTERMSIG(raw);
    }
    return -1;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Called with state.lock held.
void closeInput(State& state) {
    closeFd(state.inFd);
    state.inOpen = false;
    state.pending.clear();
    state.pendingOffset = 0;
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
        if (state.pendingOffset == front.size()) {
            state.pending.pop_front();
            state.pendingOffset = 0;
        }
    }
    if (state.pending.empty() && state.inCloseRequested) {
        closeFd(state.inFd);
    }
}

void deliver(State& state, const Output& output, const char* bytes, std::size_t size) {
    std::lock_guard<std::mutex> guard(state.deliver);
    if (!state.detached && output) {
        output(bytes, size);
    }
}

void serveChild(std::shared_ptr<State> shared) {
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
            closeFd(state.outFd);
            closeFd(state.errFd);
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
            ssize_t size = ::read(*fd, buffer.get(), state.readBufferSize);
            if (size > 0) {
                deliver(state, *output, buffer.get(), static_cast<std::size_t>(size));
            } else if (size == 0 || (errno != EINTR && errno != EAGAIN)) {
                closeFd(*fd);
            }
        }
    }

    if (state.endsWithRuntime) {
        Registry& all = registry();
        std::unique_lock<std::mutex> guard(all.lock);
        all.changed.wait(guard, [&] { return !all.ending; });
        all.live.erase(shared);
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
        closeFd(state.pidfd);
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

// An executable file named by `name` in the directories of `searchPath`; "" when none is.
std::string findInPath(const std::string& name, const std::string& searchPath) {
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string::npos) {
            end = searchPath.size();
        }
        std::string directory = searchPath.substr(start, end - start);
        std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

std::string describe(int error) {
    return std::strerror(error);
}

// The PATH of an explicit environment, or of the runtime's own (read under the lock).
std::string searchPathOf(const std::optional<std::vector<std::string>>& environment) {
    if (environment) {
        for (const auto& entry : *environment) {
            if (entry.compare(0, 5, "PATH=") == 0) {
                return entry.substr(5);
            }
        }
    } else if (const char* value = std::getenv("PATH")) {
        return value;
    }
    return "/usr/local/bin:/usr/bin:/bin";
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        closeFd(read);
        closeFd(write);
    }
    bool open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        read = ends[0];
        write = ends[1];
        return true;
    }
};

bool holdsNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

} // namespace

std::vector<std::string> shell(const std::string& commandLine) {
    return {"/bin/sh", "-c", commandLine};
}

Process::Process(const std::vector<std::string>& argv, Options options)
    : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.endsWithRuntime = options.endsWithRuntime;
    state.readBufferSize = std::max<std::size_t>(options.readBufferSize, 1);
    state.stdOut = std::move(options.stdOut);
    state.stdErr = std::move(options.stdErr);
    state.onExit = std::move(options.onExit);
    bool pipeOut = static_cast<bool>(state.stdOut);
    bool pipeErr = static_cast<bool>(state.stdErr);

    if (argv.empty() || argv.front().empty()) {
        state.error = "no program to run";
        return;
    }
    for (const auto& text : argv) {
        if (holdsNul(text)) {
            state.error = "the command holds a NUL byte";
            return;
        }
    }
    if (holdsNul(options.cwd)) {
        state.error = "the working directory holds a NUL byte";
        return;
    }
    if (options.environment) {
        for (const auto& entry : *options.environment) {
            std::size_t equals = entry.find('=');
            if (holdsNul(entry) || equals == 0 || equals == std::string::npos) {
                state.error = "the environment entry \"" + entry.substr(0, entry.find('\0')) +
                              "\" is not NAME=value";
                return;
            }
        }
    }

    Pipe in, out, err;
    if ((options.stdIn && !in.open()) || (pipeOut && !out.open()) || (pipeErr && !err.open())) {
        state.error = "cannot create a pipe: " + describe(errno);
        return;
    }
    state.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state.wakeFd < 0) {
        state.error = "cannot create an event descriptor: " + describe(errno);
        return;
    }
    if (in.write >= 0) {
        ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    }

    std::vector<char*> args;
    for (const auto& text : argv) {
        args.push_back(const_cast<char*>(text.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (options.environment) {
        for (const auto& entry : *options.environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
    }

    ChildSetup setup;
    setup.argv = args.data();
    setup.cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    setup.stdinFd = in.read;
    setup.stdoutFd = out.write;
    setup.stderrFd = err.write;
    setup.endsWithRuntime = options.endsWithRuntime;
    setup.parent = ::getpid();

    CloneResult started;
    std::string path;
    {
        // The runtime's environment may not change while the child's copy is made.
        auto environment = lockEnvironment();
        const std::string& program = argv.front();
        path = program.find('/') == std::string::npos
                   ? findInPath(program, searchPathOf(options.environment))
                   : program;
        if (path.empty()) {
            state.error = "cannot find the program " + program;
            return;
        }
        setup.path = path.c_str();
        setup.envp = options.environment ? envp.data() : environ;
        started = options.endsWithRuntime ? spawner().run(setup) : cloneChild(setup);
    }
    if (started.pid < 0) {
        state.error = "cannot start a process: " + describe(started.error);
        return;
    }
    if (setup.failedStep != stepNone) {
        int raw = 0;
        ::waitpid(started.pid, &raw, 0);
        ::close(started.pidfd);
        int error = setup.failedErrno;
        switch (setup.failedStep) {
        case stepCwd:
            state.error =
                "cannot use the working directory " + options.cwd + ": " + describe(error);
            break;
        case stepExec:
            state.error = "cannot run " + path + ": " + describe(error);
            break;
        default:
            state.error = "cannot prepare the process: " + describe(error);
        }
        return;
    }

    state.pid = started.pid;
    state.pidfd = started.pidfd;
    state.outFd = std::exchange(out.read, -1);
    state.errFd = std::exchange(err.read, -1);
    state.inFd = std::exchange(in.write, -1);
    state.inOpen = state.inFd >= 0;
    if (state.endsWithRuntime) {
        Registry& all = registry();
        std::lock_guard<std::mutex> guard(all.lock);
        all.live.insert(state_);
    }
    try {
        std::thread thread(serveChild, state_);
        state.ioThread = thread.get_id();
        thread.detach();
    } catch (const std::system_error& failure) {
        // No thread would ever read or reap it: the child is ended at once.
        ::kill(-state.pid, SIGKILL);
        ::syscall(SYS_pidfd_send_signal, state.pidfd, SIGKILL, nullptr, 0);
        int raw = 0;
        ::waitpid(state.pid, &raw, 0);
        {
            Registry& all = registry();
            std::lock_guard<std::mutex> guard(all.lock);
            all.live.erase(state_);
        }
        state.pid = -1;
        state.error = std::string("cannot start a thread: ") + failure.what();
    }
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
            state_->pending.push_back(std::move(bytes));
        }
    }
    state_->wake();
    return true;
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

void endAll(std::chrono::milliseconds grace) {
    Registry& all = registry();
    std::lock_guard<std::mutex> one(all.endAllLock);
    std::vector<std::shared_ptr<State>> children;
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
    all.ending = false;
    all.changed.notify_all();
}

std::unique_lock<std::mutex> lockEnvironment() {
    return std::unique_lock<std::mutex>(environmentMutex());
}

} // namespace process
