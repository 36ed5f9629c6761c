#pragma once

#include "core/process/process.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A helper program that a test starts (an X server, a window manager, a session bus, a peer
// server), started as the runtime starts its children, with its output kept. When the object
// goes, the program's process group is asked to end (SIGTERM, then SIGKILL after five seconds)
// and reaped.
class ChildProcess {
public:
    // `argv[0]` is looked up in PATH. `env` changes the test's environment for it ("NAME=value"
    // sets, "-NAME" removes). Standard output and error are kept, and also appended to `log`
    // when it is set. Throws when the program cannot start.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {}, const std::string& log = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return program_->id(); }
    // Waits until standard output holds `text`; false on timeout or when the program ended
    // without writing it.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // The first line of standard output, once it is complete; throws when none comes in time.
    std::string firstLine(std::chrono::milliseconds timeout);
    bool running();
    // Exit status (128 + signal for a signal) once the program has ended within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // Ends the program's process group as the destructor does.
    void stop();
    std::string out() const;
    std::string err() const;

private:
    struct Output {
        std::mutex lock;
        std::string out;
        std::string err;
        std::string log;
    };
    std::shared_ptr<Output> output_;
    std::unique_ptr<process::Process> program_;
    std::optional<int> status_;
};

struct Finished {
    int status = -1; // -1: did not end in time (killed)
    std::string out;
};

// Runs a program to its end with `input` on its standard input; its standard output (standard
// error is left to the test's own). `env` as for ChildProcess.
Finished runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                    const std::string& input = "",
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Calls `ready` every 20 ms until it answers true or `timeout` passes; its last answer.
bool waitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The standard output of `command` run by /bin/sh (a test's independent witness: nproc, df, ip).
std::string commandOutput(const std::string& command);

} // namespace testing_support
