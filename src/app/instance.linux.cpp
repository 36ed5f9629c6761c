// The single instance over a Unix socket in a folder only this user can enter. The lock file
// beside the socket says who is the instance: the kernel lets go of it when the instance ends,
// however it ends, so a socket left by a killed instance is known to be stale.
#include "app/instance.h"

#include "core/log.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;

namespace instance {
namespace {

// A launch's message: one JSON object, at most this long.
constexpr size_t kLargestMessage = 1 << 20;
// How long a later launch waits for the instance (which may itself be starting) to take it.
constexpr auto kPatience = std::chrono::seconds(5);

int listener = -1;
// The instance's place, once this process is the instance: removed again when it ends.
char ownPlace[4096] = {};

std::string socketPath(const std::string& place) {
    return place + "/instance.sock";
}

std::string errorText(int number) {
    return std::strerror(number);
}

// The folder, made if missing, when it is this user's own and closed to everyone else.
std::string makePrivate(const std::string& place) {
    std::string parent = place.substr(0, place.rfind('/'));
    if (::mkdir(place.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot make " + place + ": " + errorText(errno);
    }
    struct stat info {};
    if (::lstat(place.c_str(), &info) != 0) {
        return "cannot read " + place + ": " + errorText(errno);
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return place + " is not a folder of this user's that only this user can open";
    }
    return "";
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool peerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

void setTimeout(int fd, std::chrono::seconds timeout) {
    timeval limit{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Everything the peer sends until it ends its side; nothing when it sends too much or stalls.
std::optional<std::string> readToEnd(int fd) {
    std::string bytes;
    char block[4096];
    for (;;) {
        ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(block, static_cast<size_t>(n));
        if (bytes.size() > kLargestMessage) {
            return std::nullopt;
        }
    }
}

Claim alone(const std::string& reason) {
    return {Role::alone, reason};
}

Claim becomeFirst(const std::string& path) {
    // Whatever is there is stale: the lock says no instance runs.
    ::unlink(path.c_str());
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        return alone("the socket path " + path + " is too long");
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return alone("cannot make a socket: " + errorText(errno));
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        int error = errno;
        ::close(fd);
        return alone("cannot listen on " + path + ": " + errorText(error));
    }
    listener = fd;
    return {Role::first, ""};
}

Claim handOver(const std::string& path, const Launch& launch) {
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        return alone("the socket path " + path + " is too long");
    }
    std::string message = json{{"args", launch.args}, {"cwd", launch.cwd}}.dump();
    auto giveUp = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return alone("cannot make a socket: " + errorText(errno));
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (!peerIsThisUser(fd)) {
                ::close(fd);
                return alone(path + " is held by another user");
            }
            setTimeout(fd, kPatience);
            bool taken = sendAll(fd, message) && ::shutdown(fd, SHUT_WR) == 0 &&
                         readToEnd(fd).value_or("") == "ok";
            ::close(fd);
            if (taken) {
                return {Role::handedOver, ""};
            }
            return alone("the running instance did not take the launch");
        }
        int error = errno;
        ::close(fd);
        // The instance holds the lock but may not listen yet.
        if ((error != ENOENT && error != ECONNREFUSED) ||
            std::chrono::steady_clock::now() >= giveUp) {
            return alone("cannot reach the running instance at " + path + ": " + errorText(error));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void serveOne(int fd, const std::function<void(const Launch&)>& onLaunch) {
    setTimeout(fd, kPatience);
    if (!peerIsThisUser(fd)) {
        return;
    }
    auto bytes = readToEnd(fd);
    json message = bytes ? json::parse(*bytes, nullptr, false) : json();
    Launch launch;
    if (!message.is_object() || !message["args"].is_array() || !message["cwd"].is_string()) {
        debug::log(debug::WARNING, "A later launch sent what is not a launch; it is ignored.");
        return;
    }
    for (const auto& arg : message["args"]) {
        if (arg.is_string()) {
            launch.args.push_back(arg.get<std::string>());
        }
    }
    launch.cwd = message["cwd"].get<std::string>();
    sendAll(fd, "ok");
    onLaunch(launch);
}

} // namespace

std::string placeFor(const std::string& appId) {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir && runtimeDir[0] == '/') {
        return std::string(runtimeDir) + "/" + appId;
    }
    const char* temp = std::getenv("TMPDIR");
    std::string base = temp && temp[0] == '/' ? temp : "/tmp";
    return base + "/" + appId + "-" + std::to_string(::geteuid());
}

// Whether the lock `fd` holds is still the file at `path`: an instance that ended removed it
// after this launch opened it, and the next launch locks a new one.
bool stillThere(int fd, const std::string& path) {
    struct stat held {};
    struct stat there {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &there) == 0 &&
           held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

Claim claim(const std::string& appId, const Launch& launch) {
    std::string place = placeFor(appId);
    std::string lockPath = place + "/instance.lock";
    // An instance that ends removes its place while this launch looks at it: a few more tries.
    for (int attempt = 0;; ++attempt) {
        bool last = attempt == 4;
        if (std::string problem = makePrivate(place); !problem.empty()) {
            return alone(problem);
        }
        int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0) {
            if (errno == ENOENT && !last) {
                continue;
            }
            return alone("cannot open " + lockPath + ": " + errorText(errno));
        }
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            if (!stillThere(lock, lockPath) && !last) {
                ::close(lock);
                continue;
            }
            // Held for the life of the process.
            Claim result = becomeFirst(socketPath(place));
            if (result.role != Role::first) {
                ::close(lock);
            } else if (place.size() < sizeof ownPlace) {
                std::memcpy(ownPlace, place.c_str(), place.size() + 1);
            }
            return result;
        }
        int error = errno;
        ::close(lock);
        if (error != EWOULDBLOCK) {
            return alone("cannot lock " + lockPath + ": " + errorText(error));
        }
        return handOver(socketPath(place), launch);
    }
}

void release() {
    if (ownPlace[0] == '\0') {
        return;
    }
    // Called from a signal handler too: only calls that are safe there, on fixed buffers. The
    // lock goes last, still held, so that no later launch becomes the instance while the socket
    // is still there.
    char path[sizeof ownPlace + 32];
    std::size_t length = std::strlen(ownPlace);
    std::memcpy(path, ownPlace, length);
    std::memcpy(path + length, "/instance.sock", sizeof "/instance.sock");
    ::unlink(path);
    std::memcpy(path + length, "/instance.lock", sizeof "/instance.lock");
    ::unlink(path);
    ::rmdir(ownPlace);
    ownPlace[0] = '\0';
}

void serve(std::function<void(const Launch&)> onLaunch) {
    if (listener < 0) {
        return;
    }
    std::thread([fd = listener, onLaunch = std::move(onLaunch)] {
        for (;;) {
            int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(errno == EINTR ? 0 : 100));
                    continue;
                }
                debug::log(debug::ERROR,
                           "The single instance stops taking launches: " + errorText(errno));
                return;
            }
            serveOne(client, onLaunch);
            ::close(client);
        }
    }).detach();
}

} // namespace instance
