#pragma once

#include <string>
#include <sys/types.h>

// Who holds a TCP socket on this machine, as the kernel's socket diagnostics tell it: the user
// at the other end of a loopback connection, which the socket itself never says. One
// implementation per system (socket_owner.linux.cpp). Every function may be called from any
// thread; none waits for anything but the kernel's own answer.
namespace sys {

struct SocketOwner {
    bool known = false; // the kernel named the owner
    uid_t uid = 0;
    // When not known, why, in words for the log: the other end is not on this machine or has
    // gone, or the kernel does not say.
    std::string why;
    // Not known because the other end's process has closed it already: nobody is there to serve.
    bool gone = false;
};

// The user who owns the other end of the connected TCP socket `socket` (IPv4 or IPv6, IPv4
// addresses mapped into IPv6 included). Known only while that end is open in a process: an end
// that was closed meanwhile has no owner to tell.
SocketOwner peerOwner(int socket);
// The user who owns the listening TCP socket `socket`, looked up as peerOwner looks up the
// other end of a connection: whether the kernel can tell the owner of a socket on this machine
// at all.
SocketOwner listenerOwner(int socket);

// The name of user `uid` ("root") among the machine's own users (/etc/passwd, never a directory
// server that may be slow to answer), or the number when it is not one of them.
std::string userName(uid_t uid);

} // namespace sys
