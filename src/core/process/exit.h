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
// Any thread. The orderly end as exit() has it, after which `become` makes the process another
// program (an update's new version): the process keeps its id, its standard streams and its
// place under a service manager. When `become` returns, the process ends with status 1.
[[noreturn]] void replaceProcess(const std::function<void()>& become);
int getProcessId();

} // namespace app
