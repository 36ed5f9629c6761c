#pragma once

namespace app {

// Any thread. The orderly exit: stops the server, then ends the process with `status`.
[[noreturn]] void exit(int status);
int getProcessId();

} // namespace app
