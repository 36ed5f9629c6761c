#pragma once

#include "support/test_support.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A program a test started. The destructor stops it (SIGTERM, then SIGKILL) and reaps it.
class ChildProcess {
public:
    // `argv[0]` is looked up in PATH. `env` changes the test's environment for it ("NAME=value"
    // sets, "-NAME" removes). Standard output and error go to `log` (appended), or nowhere.
    // `passFd`, when not -1, becomes the child's descriptor 3.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 const std::string& log = "", int passFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Exit status (or 128 + signal) once the program has ended within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    void stop();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct Finished {
    int status = -1; // -1: did not end in time (killed)
    std::string out;
};

// Runs a program to its end with `input` on its standard input; its standard output.
Finished runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                    const std::string& input = "",
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Calls `ready` every 20 ms until it answers true or `timeout` passes; its last answer.
bool waitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A desktop of the test's own: an X server, and when asked a window manager, a session bus
// (without service activation) and a notification service. Everything stops, in reverse order,
// when it goes; programs that use it must end first.
class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return display_; }
    // openbox; returns once it manages windows.
    void startWindowManager();
    // dbus-daemon; returns its address.
    const std::string& startSessionBus();
    // dunst on the session bus; each notification it shows is appended to `record` as four lines
    // (application, summary, body, icon). Returns once it owns the service's name.
    void startNotificationService(const std::string& record);
    // The variables that put a program on this desktop.
    std::vector<std::string> env() const;
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string display_;
    std::string busAddress_;
    // Stopped from the back.
    std::vector<std::unique_ptr<ChildProcess>> programs_;
};

} // namespace testing_support
