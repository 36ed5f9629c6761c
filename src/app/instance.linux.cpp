// The single instance over a Unix socket in a folder only this user can enter. The lock file
// beside the socket says who is the instance: the kernel lets go of it when the instance ends,
// however it ends, so a socket left by a killed instance is known to be stale.
#include "app/instance.h"

#include "core/log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using json = nlohmann::json;

namespace instance {
namespace {

using Clock = std::chrono::steady_clock;

// A launch's message: one JSON object, at most this long.
constexpr size_t kLargestMessage = 1 << 20;
// How long a later launch waits, all told, for the instance (which may itself be starting) to
// take it; then it runs on its own.
constexpr auto kPatience = std::chrono::seconds(3);
// How long the instance gives one connection to hand its launch over: a peer that says nothing
// is closed then, and never holds up the others, which are served side by side.
constexpr auto kTimeToHandOver = std::chrono::seconds(2);
// Connections served at once; a newer one makes room by closing the oldest, which has had the
// longest to speak.
constexpr size_t kMostAtOnce = 32;
// Launches handed over and not yet passed on (the instance's main thread may be busy); a launch
// beyond them is refused, and runs on its own.
constexpr size_t kMostWaiting = 64;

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

// Milliseconds from now until `deadline`, for poll(); 0 once it has passed.
int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 1000));
}

// Whether `fd` became ready for `events` before `deadline`.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd ready{fd, events, 0};
        int n = ::poll(&ready, 1, millisecondsUntil(deadline));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0; // an error or a hang-up too: the next call on the socket tells
    }
}

bool sendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                   waitFor(fd, POLLOUT, deadline)) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Reads what has arrived into `bytes`: true once the peer ended its side, false while more may
// come; nothing when it failed or sent more than `most`.
std::optional<bool> readArrived(int fd, std::string& bytes, size_t most) {
    char block[4096];
    for (;;) {
        ssize_t n = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(block, static_cast<size_t>(n));
            if (bytes.size() > most) {
                return std::nullopt;
            }
        } else if (n == 0) {
            return true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return false;
        } else {
            return std::nullopt;
        }
    }
}

// Everything the peer sends until it ends its side; nothing when it sends more than `most` or
// has not ended by `deadline`.
std::optional<std::string> readToEnd(int fd, size_t most, Clock::time_point deadline) {
    std::string bytes;
    for (;;) {
        auto ended = readArrived(fd, bytes, most);
        if (!ended) {
            return std::nullopt;
        }
        if (*ended) {
            return bytes;
        }
        if (!waitFor(fd, POLLIN, deadline)) {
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
    // Non-blocking: serve() takes every connection waiting, then goes back to poll.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return alone("cannot make a socket: " + errorText(errno));
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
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
    auto giveUp = Clock::now() + kPatience;
    std::string late = "the running instance did not take the launch within " +
                       std::to_string(kPatience.count()) + " s";
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return alone("cannot make a socket: " + errorText(errno));
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (!peerIsThisUser(fd)) {
                ::close(fd);
                return alone(path + " is held by another user");
            }
            bool sent = sendAll(fd, message, giveUp) && ::shutdown(fd, SHUT_WR) == 0;
            auto answer = sent ? readToEnd(fd, 16, giveUp) : std::nullopt;
            ::close(fd);
            if (answer == "ok") {
                return {Role::handedOver, ""};
            }
            return alone(answer || Clock::now() < giveUp ? "the running instance refused the launch"
                                                         : late);
        }
        int error = errno;
        ::close(fd);
        // The instance holds the lock but does not listen yet, or has more connections waiting
        // than it queues (EAGAIN): it may take this one a moment later.
        bool worthAgain = error == ENOENT || error == ECONNREFUSED || error == EAGAIN;
        if (!worthAgain) {
            return alone("cannot reach the running instance at " + path + ": " + errorText(error));
        }
        if (Clock::now() >= giveUp) {
            return alone(late);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The launches handed over, passed on one at a time in the order they came, on a thread of
// their own: the instance's main thread may be busy, and the connections never wait for it.
struct Waiting {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Launch> launches;
};

// What a connection sent, when it is a launch.
std::optional<Launch> launchOf(const std::string& bytes) {
    json message = json::parse(bytes, nullptr, false);
    if (!message.is_object() || !message["args"].is_array() || !message["cwd"].is_string()) {
        return std::nullopt;
    }
    Launch launch;
    for (const auto& arg : message["args"]) {
        if (arg.is_string()) {
            launch.args.push_back(arg.get<std::string>());
        }
    }
    launch.cwd = message["cwd"].get<std::string>();
    return launch;
}

// A connection of a later launch, from its accept until it has handed its launch over.
struct Connection {
    int fd;
    Clock::time_point until;
    std::string bytes;
};

// A connection whose peer ended its side: its launch is queued and taken, with "ok".
void finish(const Connection& connection, Waiting& waiting) {
    auto launch = launchOf(connection.bytes);
    if (!launch) {
        debug::log(debug::WARNING, "A later launch sent what is not a launch; it is ignored.");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(waiting.lock);
        if (waiting.launches.size() >= kMostWaiting) {
            debug::log(debug::WARNING, "Too many later launches wait for the instance; this "
                                       "one is refused and runs on its own.");
            return;
        }
        waiting.launches.push_back(std::move(*launch));
    }
    waiting.arrived.notify_one();
    // Two bytes into a socket nobody has written to before: they fit.
    ::send(connection.fd, "ok", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Takes every connection waiting on the listener; false when the listener is broken.
bool acceptWaiting(int listenFd, std::deque<Connection>& open, Clock::time_point& pausedUntil) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connections wait in the listener's queue meanwhile.
                pausedUntil = Clock::now() + std::chrono::milliseconds(100);
                return true;
            }
            debug::log(debug::ERROR,
                       "The single instance stops taking launches: " + errorText(errno));
            return false;
        }
        if (!peerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        if (open.size() >= kMostAtOnce) {
            ::close(open.front().fd);
            open.pop_front();
        }
        open.push_back({fd, Clock::now() + kTimeToHandOver, {}});
    }
}

// The listener and the connections it accepted, served side by side on one thread.
void serveAll(int listenFd, Waiting& waiting) {
    std::deque<Connection> open;
    Clock::time_point pausedUntil{};
    std::vector<pollfd> polled;
    for (;;) {
        Clock::time_point now = Clock::now();
        bool accepting = now >= pausedUntil;
        polled.assign(1, pollfd{accepting ? listenFd : -1, POLLIN, 0});
        for (const auto& connection : open) {
            polled.push_back({connection.fd, POLLIN, 0});
        }
        // The oldest connection's time runs out first.
        Clock::time_point wake = open.empty() ? now + std::chrono::seconds(60) : open.front().until;
        if (!accepting) {
            wake = std::min(wake, pausedUntil);
        }
        if (::poll(polled.data(), polled.size(), millisecondsUntil(wake)) < 0 && errno != EINTR) {
            debug::log(debug::ERROR,
                       "The single instance stops taking launches: " + errorText(errno));
            return;
        }
        now = Clock::now();
        std::deque<Connection> still;
        for (size_t i = 0; i < open.size(); ++i) {
            Connection& connection = open[i];
            std::optional<bool> ended = false;
            if (polled[i + 1].revents != 0) {
                ended = readArrived(connection.fd, connection.bytes, kLargestMessage);
            }
            if (ended && !*ended && now < connection.until) {
                still.push_back(std::move(connection));
                continue;
            }
            if (ended && *ended) {
                finish(connection, waiting);
            }
            ::close(connection.fd);
        }
        open = std::move(still);
        if (accepting && (polled[0].revents & POLLIN) != 0 &&
            !acceptWaiting(listenFd, open, pausedUntil)) {
            return;
        }
    }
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

std::string makePrivatePlace(const std::string& place) {
    return makePrivate(place);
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
    auto waiting = std::make_shared<Waiting>();
    std::thread([fd = listener, waiting] { serveAll(fd, *waiting); }).detach();
    std::thread([waiting, onLaunch = std::move(onLaunch)] {
        for (;;) {
            Launch launch;
            {
                std::unique_lock<std::mutex> guard(waiting->lock);
                waiting->arrived.wait(guard, [&] { return !waiting->launches.empty(); });
                launch = std::move(waiting->launches.front());
                waiting->launches.pop_front();
            }
            onLaunch(launch);
        }
    }).detach();
}

} // namespace instance
