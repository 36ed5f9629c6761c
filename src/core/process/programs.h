#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Running other programs for pages and for the runtime itself: a command that runs to its end
// (or in the background), and long-lived children whose output and exit are pushed to clients as
// `spawnedProcess` events.
namespace os {

struct ChildProcessOptions {
    // execCommand only: neither capture the output nor wait; the child outlives the runtime.
    bool background = false;
    // spawnProcess only: send spawnedProcess events for this child.
    bool emitEvents = true;
    // Empty: the runtime's working directory.
    std::string cwd;
    // execCommand only: written to the child's input, which is then closed.
    std::string stdIn;
    // Not empty: the child's whole environment. Empty: the runtime's.
    std::map<std::string, std::string> envs;
    // spawnProcess only: every chunk of output, after its event.
    std::function<void(const char* bytes, std::size_t size)> stdOutHandler;
    std::function<void(const char* bytes, std::size_t size)> stdErrHandler;
};

struct CommandResult {
    int pid = -1;
    int exitCode = -1;
    std::string stdErr;
    std::string stdOut;
    // Why the child could not be started; empty when it was.
    std::string error;
};

struct SpawnedProcess {
    // The virtual id; -1 when the child could not be started.
    int id = -1;
    int pid = -1;
    std::string error;
    // The child's events wait until this (and every copy of it) is let go of: a caller that
    // must first tell its client the child's id keeps it until it has. Null when none started.
    std::shared_ptr<void> eventsAfter;
};

struct SpawnedProcessEvent {
    int id = -1;
    // "stdIn", "stdInEnd" or "exit".
    std::string event;
    std::string data;
};

// The largest chunk of output one event carries.
constexpr std::size_t kOutputChunkSize = 131072;
// What one event carries at most of a child's output.
constexpr std::size_t kEventReadSize = 120 * 1024;
// What is read from a child's pipe at once, at most: several events' worth, so that the reads,
// each of which contends for the pipe with the child's writes, are fewer.
constexpr std::size_t kOutputReadSize = 4 * kEventReadSize;
// The most input that may wait for a spawned child to read it. A "stdIn" that would queue more
// is refused whole, so that a child that never reads cannot make the runtime hold any amount.
constexpr std::size_t kQueuedInputLimit = 4u << 20;

// Any thread. Runs `command` through /bin/sh -c. Blocks until the child ends unless
// `background` is set.
CommandResult execCommand(const std::string& command, const ChildProcessOptions& options = {});
// Any thread. Starts `command` through /bin/sh -c and keeps it in the table of spawned processes
// until it ends; the child ends with the runtime.
SpawnedProcess spawnProcess(const std::string& command, const ChildProcessOptions& options = {});
// Any thread. False when the id is not in the table or the action is unknown, and for "stdIn"
// data refused by kQueuedInputLimit (nothing of it is queued), with the reason in `refused`.
bool updateSpawnedProcess(SpawnedProcessEvent event, std::string* refused = nullptr);
// Any thread: (virtual id, pid) of every running spawned process, ascending id.
std::vector<std::pair<int, int>> getSpawnedProcesses();

void __dispatchSpawnedProcessEvt(int id, const std::string& action, nlohmann::json data);
// Splits a byte stream into text that ends on whole UTF-8 characters: an incomplete character at
// the end of one chunk waits in `pending` for the rest of it.
std::string __takeWholeCharacters(std::string& pending, const char* bytes, std::size_t size);

// Tests only: ends every spawned process, empties the table and starts the ids at 0 again.
void __resetSpawnedProcesses();
// Tests only: the virtual id the next spawned process takes (when it is free).
void __setNextVirtualPid(int id);

// Any thread. Hands a URL or path to the desktop's default handler in the background; reports
// nothing.
void open(const std::string& target);

} // namespace os
