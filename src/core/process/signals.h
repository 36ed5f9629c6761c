#pragma once

// Ending on SIGINT and SIGTERM without doing the clean-up inside a signal handler.
namespace signals {

// Start-up, main thread, once: on SIGINT or SIGTERM, `handler` runs with the signal number on a
// thread of its own (not in the signal handler, where almost nothing is safe to call).
void onTermination(void (*handler)(int signal));

} // namespace signals
