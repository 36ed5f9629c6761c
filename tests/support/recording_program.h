#pragma once

#include "support/test_support.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A program (a shell script in a temporary directory) that records its arguments and its
// process id when it runs, as a stand-in for a browser or an opener. With `stays`, it then keeps
// running (as a browser would) until it is ended.
class RecordingProgram {
public:
    explicit RecordingProgram(const std::string& name = "recorder", bool stays = false);
    const std::string& path() const { return path_; }
    // The arguments of the first run, once it has recorded them within `timeout`.
    std::optional<std::vector<std::string>>
    waitForArgs(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The process id of the first run (after waitForArgs).
    pid_t pid() const;
    bool ran() const;

private:
    TempDir dir_;
    std::string path_;
    std::string record_;
};

// Running, and not a zombie left for whoever inherited it.
bool isRunning(pid_t pid);

} // namespace testing_support
