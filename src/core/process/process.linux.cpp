// Child processes on Linux: clone(CLONE_VM | CLONE_VFORK) as posix_spawn does it (no copy of the
// runtime's memory, the parent waits until the child has called execve), with the one step
// posix_spawn cannot do: PR_SET_PDEATHSIG in the child.
//
// The kernel sends the death signal when the *thread* that created the child ends, not the
// process. Children that must end with the runtime are therefore all created by one thread that
// lives as long as the process (the spawner); children meant to outlive it are created by the
// calling thread. The guard (process_guard.linux.cpp) ends what those children start in turn;
// each child's own thread (process_io.linux.cpp) serves its pipes and reaps it.
#include "core/process/process.linux.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace process {
namespace {

using State = Process::State;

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
        __closeFd(read);
        __closeFd(write);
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

// Why `argv`, the working directory or the environment cannot reach execve; "" when they can.
std::string invalidArguments(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty() || argv.front().empty()) {
        return "no program to run";
    }
    for (const auto& text : argv) {
        if (holdsNul(text)) {
            return "the command holds a NUL byte";
        }
    }
    if (holdsNul(options.cwd)) {
        return "the working directory holds a NUL byte";
    }
    if (options.environment) {
        for (const auto& entry : *options.environment) {
            std::size_t equals = entry.find('=');
            if (holdsNul(entry) || equals == 0 || equals == std::string::npos) {
                return "the environment entry \"" + entry.substr(0, entry.find('\0')) +
                       "\" is not NAME=value";
            }
        }
    }
    return "";
}

struct Pipes {
    Pipe in;
    Pipe out;
    Pipe err;
};

// The pipes the child's streams need, and the descriptor that wakes the child's thread; why not
// when they cannot be made.
std::string openPipes(State& state, bool pipeIn, Pipes& pipes) {
    if ((pipeIn && !pipes.in.open()) || (state.stdOut && !pipes.out.open()) ||
        (state.stdErr && !pipes.err.open())) {
        return "cannot create a pipe: " + describe(errno);
    }
    state.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state.wakeFd < 0) {
        return "cannot create an event descriptor: " + describe(errno);
    }
    if (pipes.in.write >= 0) {
        ::fcntl(pipes.in.write, F_SETFL, O_NONBLOCK);
    }
    // The child's thread reads its output until a chunk is full or the pipe is empty. A pipe of
    // twice the chunk (at most 1 MiB) lets the child write on while a chunk goes out, where the
    // usual 64 KiB would make it wait for every read, and a read never fill a chunk. The error
    // stream, which programs write little to, gets at most 256 KiB: every pipe's size counts
    // against the user's pipe allowance, beyond which the kernel gives the user's new pipes
    // (any program's) a minimal one. Beyond that allowance the usual size stays.
    int room = 1 << 16;
    while (static_cast<std::size_t>(room) < 2 * state.readBufferSize && room < (1 << 20)) {
        room <<= 1;
    }
    for (auto [fd, size] :
         {std::pair{pipes.out.read, room}, std::pair{pipes.err.read, std::min(room, 1 << 18)}}) {
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            if (size > (1 << 16)) {
                ::fcntl(fd, F_SETPIPE_SZ, size);
            }
        }
    }
    return "";
}

// The null-terminated arrays execve takes, pointing into the strings they were made from.
std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

struct Launched {
    CloneResult child;
    // The program's path as it was run, for the messages.
    std::string path;
    std::string error;
};

// Finds the program and clones the child: on the spawner's thread when it ends with the runtime,
// on this one otherwise. The runtime's environment may not change while the child's copy is made.
Launched launch(const std::vector<std::string>& argv, const Options& options, ChildSetup& setup) {
    Launched launched;
    std::vector<char*> args = pointersTo(argv);
    std::vector<char*> envp =
        options.environment ? pointersTo(*options.environment) : std::vector<char*>();
    setup.argv = args.data();
    auto environment = lockEnvironment();
    const std::string& program = argv.front();
    launched.path = program.find('/') == std::string::npos
                        ? findInPath(program, searchPathOf(options.environment))
                        : program;
    if (launched.path.empty()) {
        launched.error = "cannot find the program " + program;
        return launched;
    }
    setup.path = launched.path.c_str();
    setup.envp = options.environment ? envp.data() : environ;
    launched.child = options.endsWithRuntime ? spawner().run(setup) : cloneChild(setup);
    if (launched.child.pid < 0) {
        launched.error = "cannot start a process: " + describe(launched.child.error);
    }
    return launched;
}

// Why a child that failed between clone and execve did (it is reaped here); "" when it runs its
// program.
std::string failureBeforeExec(const ChildSetup& setup, const Launched& launched,
                              const Options& options) {
    if (setup.failedStep == stepNone) {
        return "";
    }
    int raw = 0;
    ::waitpid(launched.child.pid, &raw, 0);
    ::close(launched.child.pidfd);
    int error = setup.failedErrno;
    switch (setup.failedStep) {
    case stepCwd:
        return "cannot use the working directory " + options.cwd + ": " + describe(error);
    case stepExec:
        return "cannot run " + launched.path + ": " + describe(error);
    default:
        return "cannot prepare the process: " + describe(error);
    }
}

// Hands the child and the runtime's ends of its pipes to the state; a child that ends with the
// runtime is registered and its group watched by the guard.
void adopt(const std::shared_ptr<State>& shared, const CloneResult& child, Pipes& pipes) {
    State& state = *shared;
    state.pid = child.pid;
    state.pidfd = child.pidfd;
    state.outFd = std::exchange(pipes.out.read, -1);
    state.errFd = std::exchange(pipes.err.read, -1);
    state.inFd = std::exchange(pipes.in.write, -1);
    state.inOpen = state.inFd >= 0;
    if (state.endsWithRuntime) {
        Registry& all = __registry();
        std::lock_guard<std::mutex> guard(all.lock);
        all.live.insert(shared);
        __tellGuard(guardWatch, state.pid);
    }
}

// Starts the child's own thread. Without one nothing would ever read or reap the child: it is
// then ended at once, and the state says why.
void startThread(const std::shared_ptr<State>& shared) {
    State& state = *shared;
    try {
        std::thread thread(__serveChild, shared);
        state.ioThread = thread.get_id();
        thread.detach();
    } catch (const std::system_error& failure) {
        ::kill(-state.pid, SIGKILL);
        ::syscall(SYS_pidfd_send_signal, state.pidfd, SIGKILL, nullptr, 0);
        int raw = 0;
        ::waitpid(state.pid, &raw, 0);
        if (state.endsWithRuntime) {
            Registry& all = __registry();
            std::lock_guard<std::mutex> guard(all.lock);
            all.live.erase(shared);
            __tellGuard(guardForget, state.pid);
        }
        state.pid = -1;
        state.error = std::string("cannot start a thread: ") + failure.what();
    }
}

} // namespace

std::vector<std::string> shell(const std::string& commandLine) {
    return {"/bin/sh", "-c", commandLine};
}

std::unique_lock<std::mutex> lockEnvironment() {
    return std::unique_lock<std::mutex>(environmentMutex());
}

Process::Process(const std::vector<std::string>& argv, Options options)
    : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.endsWithRuntime = options.endsWithRuntime;
    state.readBufferSize = std::max<std::size_t>(options.readBufferSize, 1);
    state.stdOut = std::move(options.stdOut);
    state.stdErr = std::move(options.stdErr);
    state.onExit = std::move(options.onExit);

    Pipes pipes;
    state.error = invalidArguments(argv, options);
    if (state.error.empty()) {
        state.error = openPipes(state, options.stdIn, pipes);
    }
    if (!state.error.empty()) {
        return;
    }
    ChildSetup setup;
    setup.cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    setup.stdinFd = pipes.in.read;
    setup.stdoutFd = pipes.out.write;
    setup.stderrFd = pipes.err.write;
    setup.endsWithRuntime = options.endsWithRuntime;
    setup.parent = ::getpid();
    Launched launched = launch(argv, options, setup);
    if (launched.error.empty()) {
        launched.error = failureBeforeExec(setup, launched, options);
    }
    if (!launched.error.empty()) {
        state.error = std::move(launched.error);
        return;
    }
    adopt(state_, launched.child, pipes);
    startThread(state_);
}

} // namespace process
