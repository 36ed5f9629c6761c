#pragma once

#include <functional>

// The process's orderly end.
namespace app {

// Start-up, main thread: `hook` runs when the process ends through exit(), on the exiting
// thread, later hooks first. A hook that throws does not keep the others from running.
void onExit(std::function<void()> hook);

// Any thread. The orderly exit: runs the exit hooks (the server stops listening, extensions are
// asked to stop), then ends the process with `status`. A second call waits for the first.
[[noreturn]] void exit(int status);
int getProcessId();

} // namespace app
