#include "support/runtime_process.h"

#include "support/test_support.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {

std::string runtimeBinary() {
    const char* override = std::getenv("CORVANE_BIN");
    return override && *override ? override : CORVANE_BIN;
}

RuntimeProcess::RuntimeProcess(const std::string& workdir, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv, bool pipeInput) {
    static int counter = 0;
    std::string base =
        workdir + "/.runtime-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    outPath_ = base + ".out";
    errPath_ = base + ".err";

    std::vector<std::string> argStrings{runtimeBinary()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argStrings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // "NAME=value" adds or replaces a variable, "-NAME" removes it.
    std::vector<std::string> envStrings;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool dropped = false;
        for (const auto& change : extraEnv) {
            std::string name = change[0] == '-' ? change.substr(1) : nameOf(change);
            dropped = dropped || name == nameOf(entry);
        }
        if (!dropped) {
            envStrings.push_back(entry);
        }
    }
    for (const auto& change : extraEnv) {
        if (change[0] != '-') {
            envStrings.push_back(change);
        }
    }
    std::vector<char*> envp;
    for (auto& entry : envStrings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (pipeInput && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[0] >= 0) {
        ::close(pipeFds[0]);
        input_ = pipeFds[1];
    }
    if (failed != 0) {
        throw std::runtime_error("cannot start " + argStrings[0]);
    }
}

RuntimeProcess::~RuntimeProcess() {
    closeInput();
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ::unlink(outPath_.c_str());
    ::unlink(errPath_.c_str());
}

std::optional<int> RuntimeProcess::waitExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

bool RuntimeProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (out().find(text) != std::string::npos) {
            return true;
        }
        if (waitExit(std::chrono::milliseconds(0))) {
            return out().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void RuntimeProcess::signal(int number) {
    if (!status_) {
        ::kill(pid_, number);
    }
}

void RuntimeProcess::input(const std::string& bytes) {
    for (size_t done = 0; input_ >= 0 && done < bytes.size();) {
        ssize_t wrote = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            throw std::runtime_error("cannot write to the runtime's standard input");
        }
        done += static_cast<size_t>(wrote);
    }
}

void RuntimeProcess::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

std::string RuntimeProcess::out() const {
    return readAll(outPath_);
}

std::string RuntimeProcess::err() const {
    return readAll(errPath_);
}

} // namespace testing_support
