#include "support/runtime_process.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

std::string runtimeBinary() {
    const char* override = std::getenv("CORVANE_BIN");
    return override && *override ? override : CORVANE_BIN;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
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

RuntimeProcess::RuntimeProcess(const std::string& workdir, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv, bool pipeInput)
    : captured_(std::make_shared<Captured>()) {
    std::vector<std::string> argv{runtimeBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    process::Options options;
    options.cwd = workdir;
    options.environment = environmentWith(extraEnv);
    auto into = [captured = captured_](std::string Captured::*stream) {
        return [captured, stream](const char* bytes, std::size_t size) {
            std::lock_guard<std::mutex> guard(captured->lock);
            ((*captured).*stream).append(bytes, size);
            captured->grew.notify_all();
        };
    };
    options.stdOut = into(&Captured::out);
    options.stdErr = into(&Captured::err);
    options.onExit = [captured = captured_](int) {
        std::lock_guard<std::mutex> guard(captured->lock);
        captured->ended = true;
        captured->grew.notify_all();
    };
    // The runtime reads an empty input, as it would from /dev/null.
    options.stdIn = true;
    process_ = std::make_unique<process::Process>(argv, std::move(options));
    if (process_->id() < 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + process_->error());
    }
    if (!pipeInput) {
        process_->closeStdin();
    }
}

RuntimeProcess::~RuntimeProcess() {
    if (!status_) {
        process_->kill(true);
        process_->wait();
    }
}

std::optional<int> RuntimeProcess::waitExit(std::chrono::milliseconds timeout) {
    if (!status_) {
        if (auto status = process_->waitFor(timeout)) {
            int signal = process_->exitSignal();
            status_ = signal ? 128 + signal : *status;
        }
    }
    return status_;
}

bool RuntimeProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(captured_->lock);
    captured_->grew.wait_for(guard, timeout, [&] {
        return captured_->ended || captured_->out.find(text) != std::string::npos;
    });
    return captured_->out.find(text) != std::string::npos;
}

void RuntimeProcess::signal(int number) {
    if (!status_) {
        process_->signal(number);
    }
}

bool RuntimeProcess::stop(std::chrono::milliseconds timeout) {
    signal(SIGSTOP);
    std::string tasks = "/proc/" + std::to_string(pid()) + "/task";
    auto allStopped = [&] {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            auto close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') {
                return false;
            }
        }
        return !error;
    };
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!allStopped()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void RuntimeProcess::input(const std::string& bytes) {
    if (!process_->write(bytes)) {
        throw std::runtime_error("cannot write to the runtime's standard input");
    }
}

void RuntimeProcess::closeInput() {
    process_->closeStdin();
}

std::string RuntimeProcess::out() const {
    std::lock_guard<std::mutex> guard(captured_->lock);
    return captured_->out;
}

std::string RuntimeProcess::err() const {
    std::lock_guard<std::mutex> guard(captured_->lock);
    return captured_->err;
}

pid_t RuntimeProcess::pid() const {
    return process_->id();
}

} // namespace testing_support
