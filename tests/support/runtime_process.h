#pragma once

#include "core/process/process.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// The real runtime executable, started in a directory with arguments, its standard output and
// error captured. Killed at the end of the test if it still runs (and by the kernel if the test
// process dies first). `extraEnv` entries "NAME=value" set a variable, "-NAME" removes one.
// Standard input is empty, or with `pipeInput` a pipe that the test writes with input() and
// ends with closeInput().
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
    // Sends SIGSTOP and waits until every thread of the runtime has stopped: the kernel stops
    // the threads one after another, and one still running meanwhile may serve a request.
    // False when they have not all stopped within `timeout`.
    bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void input(const std::string& bytes);
    void closeInput();
    std::string out() const;
    std::string err() const;
    pid_t pid() const;

private:
    struct Captured {
        mutable std::mutex lock;
        std::condition_variable grew;
        std::string out;
        std::string err;
        bool ended = false;
    };
    std::shared_ptr<Captured> captured_;
    std::unique_ptr<process::Process> process_;
    std::optional<int> status_;
};

// Environment changes for a runtime that must find no display (so window mode is not taken), and
// also no browser to open (browser mode runs `true` in its place).
inline const std::vector<std::string> kHeadless{"-DISPLAY", "-WAYLAND_DISPLAY"};
inline const std::vector<std::string> kHeadlessNoBrowser{"-DISPLAY", "-WAYLAND_DISPLAY",
                                                         "BROWSER=true"};

// The path of the runtime executable under test.
std::string runtimeBinary();

// The environment of this process with `changes` applied: "NAME=value" adds or replaces a
// variable, "-NAME" removes it.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

} // namespace testing_support
