#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// The real runtime executable, started in a directory with arguments, its standard output and
// error captured in files. Killed at the end of the test if it still runs. `extraEnv` entries
// "NAME=value" set a variable, "-NAME" removes one. Standard input is /dev/null, or with
// `pipeInput` a pipe that the test writes with input() and ends with closeInput().
class RuntimeProcess {
public:
    RuntimeProcess(const std::string& workdir, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv = {}, bool pipeInput = false);
    ~RuntimeProcess();
    RuntimeProcess(const RuntimeProcess&) = delete;
    RuntimeProcess& operator=(const RuntimeProcess&) = delete;

    // Exit status (or 128 + signal) once the process has ended within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // Waits until standard output contains `text`; false on timeout or early exit.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    void signal(int number);
    void input(const std::string& bytes);
    void closeInput();
    std::string out() const;
    std::string err() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> status_;
    std::string outPath_;
    std::string errPath_;
};

// The path of the runtime executable under test.
std::string runtimeBinary();

} // namespace testing_support
