#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Child processes: the one way the runtime starts another program.
//
//     process::Options options;
//     options.stdOut = [&](const char* bytes, std::size_t size) { out.append(bytes, size); };
//     process::Process child(process::shell("ls -la"), options);
//     int status = child.wait();
//
// Every child runs in a process group of its own, gets the runtime's descriptors 0 to 2 (or the
// pipes asked for) and no other, and starts with default signal handling and an empty signal
// mask. A child that `endsWithRuntime` is ended by the kernel when the runtime dies, however it
// dies, and its whole group is ended by endAll() on an orderly exit.
namespace process {

// Bytes as the child wrote them to one stream: what the pipe held, at most
// Options::readBufferSize.
using Output = std::function<void(const char* bytes, std::size_t size)>;

struct Options {
    // The child's working directory; empty: the runtime's own.
    std::string cwd;
    // The child's whole environment, "NAME=value" each; none: the runtime's own at the time of
    // the start.
    std::optional<std::vector<std::string>> environment;
    // Set: the stream is piped and read on the child's own thread, which calls this with every
    // chunk. Empty: the child writes to the runtime's own stream.
    Output stdOut;
    Output stdErr;
    // A pipe to the child's standard input, written with write() and closed with closeStdin();
    // without it the child reads the runtime's standard input.
    bool stdIn = false;
    std::size_t readBufferSize = 131072;
    // Ended with the runtime: by the kernel (SIGKILL) when the runtime dies, and with its process
    // group by endAll(). Off for programs meant to outlive the runtime.
    bool endsWithRuntime = true;
    // Called once on the child's thread, after the last output chunk, with the exit status as
    // wait() returns it. Not called when the handle was destroyed first.
    std::function<void(int status)> onExit;
};

// The argument list that runs `commandLine` through "/bin/sh -c".
std::vector<std::string> shell(const std::string& commandLine);

class Process {
public:
    // Starts argv[0] (looked up in PATH when it holds no "/") with `argv`. Never throws for a
    // child that cannot start: id() is then -1 and error() says why.
    explicit Process(const std::vector<std::string>& argv, Options options = {});
    // Stops delivering output and closes the runtime's ends of the pipes (input queued before
    // closeStdin() is still written first; other queued input is dropped); the child keeps
    // running and is reaped when it ends. Waits for an output callback that is running on
    // another thread; may be called from a callback.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The operating-system process id; -1 when the child could not be started.
    pid_t id() const;
    // Why the child could not be started ("" when it was).
    const std::string& error() const;

    // Blocks until the child has ended and its output has been delivered. The exit code of a
    // child that exited, the signal number of one a signal ended, -1 when none was started.
    int wait();
    // wait() for at most `timeout`; nothing when the child still runs.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    // After wait(): the signal that ended the child; 0 when it exited by itself.
    int exitSignal() const;

    // Queues bytes for the child's standard input and returns at once; a thread of the child
    // writes them as the child reads. False when the input was closed, broke (the child stopped
    // reading), or was never piped.
    bool write(std::string bytes);
    // The bytes queued by write() that the child has not taken yet.
    std::size_t queuedInput() const;
    // Closes the child's input once everything queued before has been written.
    void closeStdin();
    // Sends `signal` to the child's process group while the child has not been reaped. False
    // when it was not sent.
    bool signal(int signal);
    // SIGINT (or SIGKILL with `force`) to the process group.
    bool kill(bool force = false);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Any thread. Ends every child that endsWithRuntime: SIGTERM to each process group, up to
// `grace` for the children to end, then SIGKILL to each group. Returns when all are ended.
void endAll(std::chrono::milliseconds grace = std::chrono::seconds(1));

// Held while the runtime's environment is read for a child; changes to the environment
// (setenv) take it too.
std::unique_lock<std::mutex> lockEnvironment();

} // namespace process
