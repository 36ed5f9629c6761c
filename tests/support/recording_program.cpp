/*
 * Writes a shell script that records its first run, and reads that record back. The record holds
 * the process id on its first line, then each argument followed by a NUL byte. Its existence is
 * the signal between script and test: ran() looks for it and waitForArgs() polls for it.
 */
#include "support/recording_program.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

// With `stays`, exec replaces the shell by sleep under the same process id, so the id recorded
// from $$ is still that of the running program.
RecordingProgram::RecordingProgram(const std::string& name, bool stays) {
    record_ = dir_.str() + "/" + name + ".record";
    // Written to a temporary file and renamed, so that a reader never sees half a record; only
    // the first run records.
    path_ = dir_.write(name, "#!/bin/sh\n"
                             "record='" +
                                 record_ +
                                 "'\n"
                                 "if [ ! -e \"$record\" ]; then\n"
                                 "  { echo $$; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } "
                                 "> \"$record.tmp\" && mv \"$record.tmp\" \"$record\"\n"
                                 "fi\n" +
                                 std::string(stays ? "exec sleep 1000\n" : ""));
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

bool RecordingProgram::ran() const {
    return std::filesystem::exists(record_);
}

std::optional<std::vector<std::string>>
RecordingProgram::waitForArgs(std::chrono::milliseconds timeout) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!ran()) {
        if (std::chrono::steady_clock::now() > end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string text = readAll(record_);
    // Skips the process id line. "42\na\0b c\0" gives "a" and "b c"; as no argument can contain a
    // NUL, spaces, line breaks and empty arguments survive.
    text = text.substr(text.find('\n') + 1);
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
        args.push_back(text.substr(start, nul - start));
    }
    return args;
}

pid_t RecordingProgram::pid() const {
    std::string text = readAll(record_);
    // std::stol stops at the line break after the number.
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

bool isRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself contain ")", so the last one counts:
    // in "42 (a) b) S 1" the state is the S two places after it. For a process that is gone the
    // line is empty and the result is false.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

} // namespace testing_support
