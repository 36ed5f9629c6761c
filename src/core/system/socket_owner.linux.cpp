// The owner of a TCP socket from the kernel's socket diagnostics (NETLINK_SOCK_DIAG, the exact
// lookup of one socket by its addresses and ports with inet_diag_req_v2), as `ss -e` shows it.
#include "core/system/socket_owner.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sys {
namespace {

// A connection's half that is only a request (the kernel's TCP_NEW_SYN_RECV), never a socket
// a process holds.
constexpr int kRequestState = 12;

struct Endpoint {
    int family = 0;
    std::array<uint32_t, 4> address{}; // network order; IPv4 in the first word
    uint16_t port = 0;                 // network order
};

// An IPv4 address mapped into IPv6 (::ffff:a.b.c.d) is looked up as the IPv4 address it is:
// the other end may well be a plain IPv4 socket.
bool endpointOf(const sockaddr_storage& from, Endpoint& endpoint) {
    if (from.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(from);
        endpoint.family = AF_INET;
        endpoint.address[0] = in.sin_addr.s_addr;
        endpoint.port = in.sin_port;
        return true;
    }
    if (from.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
        endpoint.port = in6.sin6_port;
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            endpoint.family = AF_INET;
            std::memcpy(&endpoint.address[0], in6.sin6_addr.s6_addr + 12, 4);
        } else {
            endpoint.family = AF_INET6;
            std::memcpy(endpoint.address.data(), in6.sin6_addr.s6_addr, 16);
        }
        return true;
    }
    return false;
}

SocketOwner unknown(std::string why) {
    SocketOwner owner;
    owner.why = std::move(why);
    return owner;
}

std::string systemError(const char* what, int number) {
    return std::string(what) + ": " + std::strerror(number);
}

bool operator==(const Endpoint& a, const Endpoint& b) {
    return a.family == b.family && a.address == b.address && a.port == b.port;
}

// One end of the socket the kernel described, in the form endpointOf gives.
Endpoint endOf(int family, const uint32_t (&words)[4], uint16_t port) {
    sockaddr_storage storage{};
    if (family == AF_INET6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        std::memcpy(in6.sin6_addr.s6_addr, words, 16);
        in6.sin6_port = port;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(storage);
        in.sin_family = static_cast<sa_family_t>(family);
        in.sin_addr.s_addr = words[0];
        in.sin_port = port;
    }
    Endpoint endpoint;
    endpointOf(storage, endpoint);
    return endpoint;
}

// The socket whose own end is `local` and whose other end is `remote`. `listening` asks for a
// listener (remote all zero); otherwise the socket must be one end of a connection that a
// process holds open: not a listener the lookup fell back to, not a connection's remains after
// its process closed it (those report no owner of their own).
SocketOwner lookup(const Endpoint& local, const Endpoint& remote, bool listening) {
    if (local.family != remote.family) {
        return unknown("its two ends are of different address families");
    }
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = static_cast<uint8_t>(local.family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = local.port;
    request.body.id.idiag_dport = remote.port;
    std::memcpy(request.body.id.idiag_src, local.address.data(), sizeof request.body.id.idiag_src);
    std::memcpy(request.body.id.idiag_dst, remote.address.data(), sizeof request.body.id.idiag_dst);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // The kernel answers while it takes the request, so the answer is there when the send
    // returns: the socket never has to wait, and does not.
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        return unknown(systemError("the kernel's socket diagnostics cannot be opened", errno));
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                        sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) {
        int error = sent < 0 ? errno : EIO;
        ::close(fd);
        return unknown(systemError("the kernel's socket diagnostics refused the question", error));
    }
    alignas(nlmsghdr) char answer[8192];
    sockaddr_nl from{};
    socklen_t fromSize = sizeof from;
    ssize_t got;
    do {
        got = ::recvfrom(fd, answer, sizeof answer, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &fromSize);
    } while (got < 0 && errno == EINTR);
    int receiveError = errno;
    ::close(fd);
    if (got < 0) {
        return unknown(systemError("the kernel's socket diagnostics gave no answer", receiveError));
    }
    if (from.nl_pid != 0) {
        return unknown("the answer did not come from the kernel");
    }
    auto length = static_cast<unsigned int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_seq != request.header.nlmsg_seq) {
            continue;
        }
        if (header->nlmsg_type == NLMSG_ERROR) {
            int error = header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))
                            ? -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error
                            : EIO;
            if (error == ENOENT) {
                return unknown(listening ? "the kernel's socket diagnostics do not know it (they "
                                           "may be missing from this kernel: tcp_diag)"
                                         : "its other end is not open on this machine");
            }
            return unknown(systemError("the kernel's socket diagnostics failed", error));
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            continue;
        }
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        bool listener = socket->idiag_state == TCP_LISTEN;
        // An IPv6 socket connected to a mapped IPv4 address is the IPv4 end looked for.
        Endpoint own = endOf(socket->idiag_family, socket->id.idiag_src, socket->id.idiag_sport);
        Endpoint other = endOf(socket->idiag_family, socket->id.idiag_dst, socket->id.idiag_dport);
        if (!(own == local) || !(other == remote) || listener != listening ||
            socket->idiag_state == kRequestState) {
            return unknown("its other end is not open on this machine");
        }
        // What is left of a connection after its process closed its end (TIME_WAIT, or an
        // orphan waiting for its last packets) names no process, and root as its owner.
        if (socket->idiag_state == TCP_TIME_WAIT || socket->idiag_inode == 0) {
            SocketOwner gone = unknown("its other end was closed by its process");
            gone.gone = true;
            return gone;
        }
        SocketOwner owner;
        owner.known = true;
        owner.uid = static_cast<uid_t>(socket->idiag_uid);
        return owner;
    }
    return unknown("the kernel's socket diagnostics gave no answer about it");
}

bool address(int socket, bool peer, Endpoint& endpoint) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    int result = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &size)
                      : ::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &size);
    return result == 0 && endpointOf(storage, endpoint);
}

} // namespace

SocketOwner peerOwner(int socket) {
    Endpoint local;
    Endpoint remote;
    if (!address(socket, false, local) || !address(socket, true, remote)) {
        return unknown("it is not a connected IPv4 or IPv6 socket");
    }
    // The other end's socket has the two ends the other way round.
    return lookup(remote, local, false);
}

SocketOwner listenerOwner(int socket) {
    Endpoint local;
    if (!address(socket, false, local)) {
        return unknown("it is not an IPv4 or IPv6 socket");
    }
    Endpoint none;
    none.family = local.family;
    return lookup(local, none, true);
}

std::string userName(uid_t uid) {
    // The local file, not the name service: a directory server that is slow to answer must not
    // hold up the thread that refuses a stranger's connection.
    std::ifstream users("/etc/passwd");
    std::string wanted = std::to_string(uid);
    for (std::string line; std::getline(users, line);) {
        size_t name = line.find(':');
        size_t password = name == std::string::npos ? name : line.find(':', name + 1);
        size_t id = password == std::string::npos ? password : line.find(':', password + 1);
        if (id != std::string::npos && line.compare(password + 1, id - password - 1, wanted) == 0) {
            return line.substr(0, name);
        }
    }
    return wanted;
}

} // namespace sys
