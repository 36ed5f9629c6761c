// The owner of the other end of a loopback connection, from the kernel's socket diagnostics,
// against real sockets: this user's own, over IPv4, IPv6 and IPv4 mapped into IPv6, one whose
// other end was closed, and (as root) one made by a process running as another user; and the
// server that, outside cloud mode, serves only this user's connections.
#include "core/system/socket_owner.h"
#include "support/http_client.h"
#include "support/other_user.h"
#include "support/server_fixture.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

struct Address {
    sockaddr_storage storage{};
    socklen_t size = 0;
};

// A listener on `address` ("127.0.0.1", "::1", or "::" for both families) at a port the system
// picks; its address with that port.
std::optional<Address> listenOn(Fd& listener, const char* address) {
    Address bound;
    if (std::strchr(address, ':')) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(bound.storage);
        in6.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, address, &in6.sin6_addr);
        bound.size = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(bound.storage);
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &in.sin_addr);
        bound.size = sizeof in;
    }
    listener.fd = ::socket(bound.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int no = 0;
    if (bound.storage.ss_family == AF_INET6) {
        ::setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&bound.storage), bound.size) != 0 ||
        ::listen(listener.fd, 8) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound.storage), &bound.size) != 0) {
        return std::nullopt;
    }
    return bound;
}

// The address a client connects to: the listener's, or for "::" IPv4's loopback at its port.
Address target(const Address& bound, bool viaIpv4) {
    if (!viaIpv4) {
        return bound;
    }
    Address to;
    auto& in = reinterpret_cast<sockaddr_in&>(to.storage);
    in.sin_family = AF_INET;
    in.sin_port = reinterpret_cast<const sockaddr_in6&>(bound.storage).sin6_port;
    ::inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
    to.size = sizeof in;
    return to;
}

// A client connected to `to` from a process of its own running as `uid`, which keeps its end
// open until the object goes.
class ClientAs {
public:
    ClientAs(uid_t uid, gid_t gid, const Address& to) {
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe in the child of a process with threads.
            ::close(ready[0]);
            ::close(hold[1]);
            char done = 'n';
            if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                ::setresuid(uid, uid, uid) == 0) {
                int fd = ::socket(to.storage.ss_family, SOCK_STREAM, 0);
                if (fd >= 0 &&
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.size) == 0) {
                    done = 'y';
                }
            }
            [[maybe_unused]] auto written = ::write(ready[1], &done, 1);
            char byte;
            [[maybe_unused]] auto read = ::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char done = 'n';
        connected_ = ::read(ready[0], &done, 1) == 1 && done == 'y';
        ::close(ready[0]);
    }
    ~ClientAs() {
        if (hold_ >= 0) {
            ::close(hold_);
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool connected() const { return connected_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool connected_ = false;
};

TEST(SocketOwner, TellsWhoHoldsTheOtherEndOfALoopbackConnection) {
    std::optional<testing_support::OtherUser> other;
    if (testing_support::OtherUser::isRoot()) {
        other.emplace();
    }
    struct Case {
        const char* name;
        const char* listenAddress;
        bool viaIpv4; // the client connects to 127.0.0.1 at the port of a listener on "::"
    } cases[] = {
        {"IPv4", "127.0.0.1", false},
        {"IPv6", "::1", false},
        {"IPv4 mapped into IPv6", "::", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fd listener;
        auto bound = listenOn(listener, c.listenAddress);
        ASSERT_TRUE(bound) << std::strerror(errno);
        Address to = target(*bound, c.viaIpv4);
        sys::SocketOwner self = sys::listenerOwner(listener.fd);
        ASSERT_TRUE(self.known) << self.why;
        EXPECT_EQ(self.uid, ::geteuid());

        // This user's own client: both ends tell this user.
        Fd client(::socket(to.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&to.storage), to.size), 0);
        Fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(accepted.fd, 0);
        for (int end : {accepted.fd, client.fd}) {
            sys::SocketOwner owner = sys::peerOwner(end);
            ASSERT_TRUE(owner.known) << owner.why;
            EXPECT_EQ(owner.uid, ::geteuid());
        }

        // Another user's client: its uid, never this user's.
        if (other) {
            ClientAs theirs(other->uid(), other->gid(), to);
            ASSERT_TRUE(theirs.connected());
            Fd fromThem(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
            ASSERT_GE(fromThem.fd, 0);
            sys::SocketOwner owner = sys::peerOwner(fromThem.fd);
            ASSERT_TRUE(owner.known) << owner.why;
            EXPECT_EQ(owner.uid, other->uid());
        }

        // An end its process has closed has no owner to tell.
        Fd gone(::socket(to.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(gone.fd, reinterpret_cast<sockaddr*>(&to.storage), to.size), 0);
        Fd left(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ::close(gone.fd);
        gone.fd = -1;
        sys::SocketOwner owner = sys::peerOwner(left.fd);
        EXPECT_FALSE(owner.known);
        EXPECT_TRUE(owner.gone) << owner.why;
    }
    if (!other) {
        GTEST_SKIP() << "this user's own connections were checked; another user's need a second "
                        "user, and making one needs root";
    }
}

// What another user's client gets from the server for a request: the answer's bytes, "" when
// the connection ended without any.
std::string fetchAs(const testing_support::OtherUser& user, int port) {
    Address to;
    auto& in = reinterpret_cast<sockaddr_in&>(to.storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
    to.size = sizeof in;
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) {
        return "no pipe";
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(answer[0]);
        if (::setgroups(0, nullptr) == 0 && ::setresgid(user.gid(), user.gid(), user.gid()) == 0 &&
            ::setresuid(user.uid(), user.uid(), user.uid()) == 0) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const char request[] = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Connection: close\r\n\r\n";
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.size) == 0 &&
                ::write(fd, request, sizeof request - 1) > 0) {
                char bytes[4096];
                ssize_t got;
                while ((got = ::read(fd, bytes, sizeof bytes)) > 0) {
                    [[maybe_unused]] auto written = ::write(answer[1], bytes, got);
                }
            }
        }
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string bytes;
    char block[4096];
    ssize_t got;
    while ((got = ::read(answer[0], block, sizeof block)) > 0) {
        bytes.append(block, static_cast<size_t>(got));
    }
    ::close(answer[0]);
    ::waitpid(pid, nullptr, 0);
    return bytes;
}

class LoopbackPeers : public testing_support::ServerTest {};

TEST_F(LoopbackPeers, OutsideCloudModeOnlyThisUsersConnectionsAreServed) {
    app.write("index.html", "the page");
    std::optional<testing_support::OtherUser> other;
    if (testing_support::OtherUser::isRoot()) {
        other.emplace();
    }
    for (const char* mode : {"window", "browser", "chrome", "cloud"}) {
        SCOPED_TRACE(mode);
        start(std::string(R"({"tokenSecurity": "none", "defaultMode": ")") + mode + "\"}");
        auto own = testing_support::httpGet(port, "/index.html");
        ASSERT_TRUE(own);
        EXPECT_EQ(own->body, "the page");
        if (!other) {
            continue;
        }
        testing::internal::CaptureStdout();
        std::string theirs = fetchAs(*other, port);
        std::string out = testing::internal::GetCapturedStdout();
        if (std::string(mode) == "cloud") {
            EXPECT_NE(theirs.find("the page"), std::string::npos) << theirs;
            EXPECT_EQ(out.find("was refused"), std::string::npos) << out;
        } else {
            EXPECT_EQ(theirs, "");
            EXPECT_NE(out.find("was refused before anything was read from it: it belongs to the "
                               "user " +
                               other->name() + " (uid " + std::to_string(other->uid()) +
                               "), and only this application's user"),
                      std::string::npos)
                << out;
        }
    }
    if (!other) {
        GTEST_SKIP() << "this user's own connections were checked; another user's need a second "
                        "user, and making one needs root";
    }
}

} // namespace
