#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// What the runtime asks of the operating system beyond POSIX: one declaration each here, one
// implementation per system (system.linux.cpp). Every function may be called from any thread.
namespace sys {

// The running executable's path; empty when the system does not say.
std::string executablePath();
// The running executable's file, as stat(2) describes it; false when it cannot be examined.
bool statExecutable(struct stat& info);

// Replaces the running program with a fresh start of itself: the same executable and command
// line, the environment as it is now, the same process id, and no descriptor but the standard
// three. Returns only when that could not be done, with why.
std::string startAgain();

// Names the calling thread as debuggers and process lists show it (the first 15 bytes).
void nameThread(const char* name);

// The process's file-mode creation mask, read without changing it (umask(2) would, for every
// thread, for a moment).
mode_t currentUmask();

// The kernel copies up to `count` bytes of the file `fd` from `offset` to the socket `socket`,
// with no bytes passing through the process, and advances `offset`. The bytes sent, or -1 with
// errno set: EAGAIN or EINTR to try again later, EINVAL, ENOSYS or EOVERFLOW where the system
// cannot do it for this file (the caller reads and writes instead).
ssize_t sendFile(int socket, int fd, int64_t& offset, std::size_t count);

} // namespace sys
