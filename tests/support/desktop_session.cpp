#include "support/desktop_session.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {
namespace {

std::vector<std::string> changedEnvironment(const std::vector<std::string>& changes) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool dropped = false;
        for (const auto& change : changes) {
            std::string name = change[0] == '-' ? change.substr(1) : nameOf(change);
            dropped = dropped || name == nameOf(entry);
        }
        if (!dropped) {
            entries.push_back(entry);
        }
    }
    for (const auto& change : changes) {
        if (change[0] != '-') {
            entries.push_back(change);
        }
    }
    return entries;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& in, const std::string& out, int passFd) {
    std::vector<std::string> argStrings = args;
    std::vector<char*> argv;
    for (auto& arg : argStrings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = changedEnvironment(env);
    std::vector<char*> envp;
    for (auto& entry : envStrings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY,
                                     0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (passFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    }
    // Its own process group, so that stopping it reaches what it starts (dunst's scripts).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int failed = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    return pid;
}

std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A line the child writes to the pipe `fd` (Xvfb's display number, dbus-daemon's address).
std::string readLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.empty() || line.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error("no answer from a program the test started");
        }
        char c = 0;
        if (::read(fd, &c, 1) != 1) {
            throw std::runtime_error("a program the test started ended early");
        }
        line += c;
    }
    line.pop_back();
    return line;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& log, int passFd)
    : pid_(spawn(argv, env, "", log, passFd)) {}

ChildProcess::~ChildProcess() {
    stop();
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (!status_) {
        status_ = reap(pid_, timeout);
    }
    return status_;
}

void ChildProcess::stop() {
    if (status_ || pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    if (!waitExit(std::chrono::seconds(5))) {
        ::kill(-pid_, SIGKILL);
        waitExit(std::chrono::seconds(5));
    }
}

Finished runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& input, std::chrono::milliseconds timeout) {
    TempDir scratch;
    std::string in = input.empty() ? "" : scratch.write("in", input);
    std::string out = (scratch.path() / "out").string();
    pid_t pid = spawn(argv, env, in, out, -1);
    Finished finished;
    if (auto status = reap(pid, timeout)) {
        finished.status = *status;
    } else {
        ::kill(-pid, SIGKILL);
        reap(pid, std::chrono::seconds(5));
    }
    finished.out = readAll(out);
    return finished;
}

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

DesktopSession::DesktopSession() {
    std::filesystem::create_directory(dir_.path() / "home");
    // The server picks a free display itself and says which: no race with other tests.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    programs_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp", "-noreset"},
        std::vector<std::string>{}, (dir_.path() / "xvfb.log").string(), pipeFds[1]));
    ::close(pipeFds[1]);
    try {
        display_ = ":" + readLine(pipeFds[0], std::chrono::seconds(20));
    } catch (...) {
        ::close(pipeFds[0]);
        throw;
    }
    ::close(pipeFds[0]);
}

DesktopSession::~DesktopSession() {
    while (!programs_.empty()) {
        programs_.pop_back();
    }
}

void DesktopSession::startWindowManager() {
    std::string ready = (dir_.path() / "openbox-ready").string();
    programs_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"openbox", "--sm-disable", "--startup", "touch " + ready}, env(),
        (dir_.path() / "openbox.log").string()));
    if (!waitUntil([&] { return ::access(ready.c_str(), F_OK) == 0; })) {
        throw std::runtime_error("the window manager did not start");
    }
}

const std::string& DesktopSession::startSessionBus() {
    // No service directories: nothing is started on demand, only what the test starts runs.
    std::string config = dir_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.str() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    programs_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork",
                                 "--nopidfile", "--print-address=3"},
        std::vector<std::string>{}, (dir_.path() / "bus.log").string(), pipeFds[1]));
    ::close(pipeFds[1]);
    try {
        busAddress_ = readLine(pipeFds[0], std::chrono::seconds(20));
    } catch (...) {
        ::close(pipeFds[0]);
        throw;
    }
    ::close(pipeFds[0]);
    return busAddress_;
}

void DesktopSession::startNotificationService(const std::string& record) {
    std::string script = dir_.write("record.sh", "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n%s\\n' "
                                                 "\"$1\" \"$2\" \"$3\" \"$4\" >> '" +
                                                     record + "'\n");
    ::chmod(script.c_str(), 0700);
    // Bodies are read as markup, as most notification servers do.
    std::string config =
        dir_.write("dunstrc", "[global]\n    font = Monospace 8\n    markup = full\n"
                              "[record]\n    summary = \"*\"\n    script = " +
                                  script + "\n");
    programs_.push_back(
        std::make_unique<ChildProcess>(std::vector<std::string>{"dunst", "-config", config}, env(),
                                       (dir_.path() / "dunst.log").string()));
    bool owned = waitUntil([&] {
        auto asked =
            runProgram({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                        "--object-path", "/org/freedesktop/DBus", "--method",
                        "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications"},
                       env());
        return asked.out.find("true") != std::string::npos;
    });
    if (!owned) {
        throw std::runtime_error("the notification service did not start");
    }
}

std::vector<std::string> DesktopSession::env() const {
    // A home of its own: what desktop programs remember (recent files, settings) stays here.
    std::string home = dir_.str() + "/home";
    std::vector<std::string> variables{"DISPLAY=" + display_,
                                       "-WAYLAND_DISPLAY",
                                       "XDG_SESSION_TYPE=x11",
                                       "HOME=" + home,
                                       "XDG_CONFIG_HOME=" + home + "/.config",
                                       "XDG_DATA_HOME=" + home + "/.local/share",
                                       "XDG_CACHE_HOME=" + home + "/.cache"};
    variables.push_back(busAddress_.empty()
                            ? "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.str() + "/no-bus"
                            : "DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    return variables;
}

} // namespace testing_support
