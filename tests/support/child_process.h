#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A helper program that a test starts (a window manager, a peer server), found on the PATH,
// with its standard output and error captured. Asked to end (SIGTERM, then SIGKILL after two
// seconds) when the object goes away.
class ChildProcess {
public:
    // `env` entries "NAME=value" are added to the test's environment.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until standard output holds `text`; false on timeout or when the program ended.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    bool running();
    std::string out() const;
    std::string err() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string outPath_;
    std::string errPath_;
};

// The standard output of `command` run by /bin/sh (a test's independent witness: nproc, df, ip).
std::string commandOutput(const std::string& command);

} // namespace testing_support
