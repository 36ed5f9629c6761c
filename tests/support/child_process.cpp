#include "support/child_process.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

// Call it with the environment lock held, as it walks environ. With A=1, B=1 and C=1 set, the
// changes "A=2" and "-B" give C=1, A=2.
std::vector<std::string> changedEnvironment(const std::vector<std::string>& changes) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    auto named = [&](const std::string& change) {
        return change[0] == '-' ? change.substr(1) : nameOf(change);
    };
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool changed = false;
        for (const auto& change : changes) {
            // Whole names are compared, so a change to HOME leaves a variable such as HOMEPAGE
            // alone.
            changed = changed || named(change) == nameOf(entry);
        }
        if (!changed) {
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

// The shell's convention: a program ended by SIGTERM (15) gives 143, one that exits with 3 gives
// 3.
int statusOf(process::Process& program, int status) {
    return program.exitSignal() ? 128 + program.exitSignal() : status;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& log)
    : output_(std::make_shared<Output>()) {
    output_->log = log;
    process::Options options;
    {
        // The block releases the lock before the program is started.
        auto environment = process::lockEnvironment();
        options.environment = changedEnvironment(env);
    }
    // A helper of the test, not of a runtime under test: the runtime's orderly exit in an
    // in-process test must not end it.
    options.endsWithRuntime = false;
    // The callback holds its own share of the buffer, so output that arrives while this object is
    // being destroyed still has somewhere to go. The member pointer selects out or err.
    auto keep = [output = output_](std::string Output::*stream) {
        return [output, stream](const char* bytes, std::size_t size) {
            std::lock_guard<std::mutex> guard(output->lock);
            ((*output).*stream).append(bytes, size);
            if (!output->log.empty()) {
                // Opened for appending on each piece, so both streams can share one log and it is
                // up to date when a test fails.
                std::ofstream(output->log, std::ios::app).write(bytes, static_cast<long>(size));
            }
        };
    };
    options.stdOut = keep(&Output::out);
    options.stdErr = keep(&Output::err);
    program_ = std::make_unique<process::Process>(argv, std::move(options));
    if (program_->id() < 0) {
        throw std::runtime_error("cannot start " + argv.at(0) + ": " + program_->error());
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::running() {
    return !waitExit(std::chrono::milliseconds(0));
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (!status_) {
        // Asked only until a status is known; after that the stored one answers at once.
        if (auto status = program_->waitFor(timeout)) {
            status_ = statusOf(*program_, *status);
        }
    }
    return status_;
}

// May take ten seconds for a program that ignores SIGTERM: five before the kill and up to five
// after it.
void ChildProcess::stop() {
    if (status_) {
        return;
    }
    program_->signal(SIGTERM);
    if (!waitExit(std::chrono::seconds(5))) {
        program_->kill(true);
        // Records the status, so that a second stop(), such as the destructor's, returns
        // immediately.
        waitExit(std::chrono::seconds(5));
    }
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return out().find(text) != std::string::npos || !running(); },
                     timeout) &&
           out().find(text) != std::string::npos;
}

std::string ChildProcess::firstLine(std::chrono::milliseconds timeout) {
    if (!waitForOutput("\n", timeout)) {
        throw std::runtime_error("no line from a program the test started: " + err());
    }
    std::string text = out();
    // More lines may have arrived by now; only the first is returned.
    return text.substr(0, text.find('\n'));
}

std::string ChildProcess::out() const {
    std::lock_guard<std::mutex> guard(output_->lock);
    return output_->out;
}

std::string ChildProcess::err() const {
    std::lock_guard<std::mutex> guard(output_->lock);
    return output_->err;
}

Finished runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& input, std::chrono::milliseconds timeout) {
    auto out = std::make_shared<std::string>();
    auto lock = std::make_shared<std::mutex>();
    process::Options options;
    {
        auto environment = process::lockEnvironment();
        options.environment = changedEnvironment(env);
    }
    options.endsWithRuntime = false;
    options.stdIn = true;
    options.stdOut = [out, lock](const char* bytes, std::size_t size) {
        std::lock_guard<std::mutex> guard(*lock);
        out->append(bytes, size);
    };
    process::Process program(argv, std::move(options));
    Finished finished;
    if (program.id() < 0) {
        // Could not start: the status stays -1 and the output empty, as for a silent program that
        // timed out.
        return finished;
    }
    program.write(input);
    // A program that reads to the end of its input would otherwise wait until the timeout.
    program.closeStdin();
    if (auto status = program.waitFor(timeout)) {
        finished.status = statusOf(program, *status);
    } else {
        program.kill(true);
        program.waitFor(std::chrono::seconds(5));
    }
    // On a timeout the output so far is returned, with status -1.
    std::lock_guard<std::mutex> guard(*lock);
    finished.out = *out;
    return finished;
}

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it is called at least once even with a
    // timeout of zero.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return output;
    }
    char buffer[4096];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    ::pclose(pipe);
    return output;
}

} // namespace testing_support
