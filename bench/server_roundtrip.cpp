// Round trips of a trivial native call (debug.log with logging off) through the application
// server, beside a bare Boost.Beast echo server (the library under the server) as the floor:
// same blocking loopback client, same process, same run, TCP_NODELAY everywhere. Prints latency
// percentiles, calls per second with 1 and 8 clients, and the ratios against the echo server.
//
//   server_roundtrip [seconds per server and throughput run, default 2]
#include "app/runtime.h"
#include "core/config/settings.h"
#include "core/system/mainthread.h"
#include "kit/authbasic.h"
#include "server/corserver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// A blocking WebSocket client over a plain socket: one request out, read until the reply.
class Client {
public:
    Client(int port, const std::string& resource) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("connect failed");
        }
        int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        writeAll("GET " + resource + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n");
        while (buffer_.find("\r\n\r\n") == std::string::npos) {
            fill();
        }
        if (buffer_.compare(0, 12, "HTTP/1.1 101") != 0) {
            throw std::runtime_error("handshake refused: " + buffer_.substr(0, 40));
        }
        buffer_.erase(0, buffer_.find("\r\n\r\n") + 4);
    }
    ~Client() { ::close(fd_); }

    void setRequest(const std::string& payload) {
        frame_.clear();
        frame_ += static_cast<char>(0x81);
        if (payload.size() < 126) {
            frame_ += static_cast<char>(0x80 | payload.size());
        } else {
            frame_ += static_cast<char>(0x80 | 126);
            frame_ += static_cast<char>(payload.size() >> 8);
            frame_ += static_cast<char>(payload.size() & 0xff);
        }
        const char mask[4] = {0x0a, 0x0b, 0x0c, 0x0d};
        frame_.append(mask, 4);
        for (size_t i = 0; i < payload.size(); ++i) {
            frame_ += static_cast<char>(payload[i] ^ mask[i % 4]);
        }
    }

    // One request and its reply; events that arrive meanwhile are skipped.
    std::string roundTrip() {
        writeAll(frame_);
        for (;;) {
            std::string payload = readFrame();
            if (payload.find("\"id\":") != std::string::npos) {
                return payload;
            }
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
    std::string frame_;

    void writeAll(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error("send failed");
            }
            done += static_cast<size_t>(n);
        }
    }
    void fill() {
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            throw std::runtime_error("connection closed");
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
    std::string readFrame() {
        while (buffer_.size() < 2) {
            fill();
        }
        uint64_t size = static_cast<unsigned char>(buffer_[1]) & 0x7f;
        size_t header = 2;
        if (size == 126 || size == 127) {
            header = size == 126 ? 4 : 10;
            while (buffer_.size() < header) {
                fill();
            }
            size = 0;
            for (size_t i = 2; i < header; ++i) {
                size = (size << 8) | static_cast<unsigned char>(buffer_[i]);
            }
        }
        while (buffer_.size() < header + size) {
            fill();
        }
        std::string payload = buffer_.substr(header, size);
        buffer_.erase(0, header + size);
        return payload;
    }
};

// The floor: a bare Boost.Beast server on one thread that sends every message straight back.
class Echo {
public:
    Echo() : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        accept();
        thread_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "echo-io");
            io_.run();
        });
    }
    ~Echo() {
        net::post(io_, [this] { io_.stop(); });
        thread_.join();
    }
    int port() const { return port_; }

private:
    struct Session : std::enable_shared_from_this<Session> {
        websocket::stream<tcp::socket> ws;
        beast::flat_buffer buffer;
        explicit Session(tcp::socket socket) : ws(std::move(socket)) {}
        void read() {
            ws.async_read(
                buffer, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                    if (error) {
                        return;
                    }
                    self->ws.text(self->ws.got_text());
                    self->ws.async_write(self->buffer.data(),
                                         [self](boost::system::error_code failed, std::size_t) {
                                             self->buffer.consume(self->buffer.size());
                                             if (!failed) {
                                                 self->read();
                                             }
                                         });
                });
        }
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            if (error) {
                return;
            }
            socket.set_option(tcp::no_delay(true));
            auto session = std::make_shared<Session>(std::move(socket));
            session->ws.async_accept([session](boost::system::error_code failed) {
                if (!failed) {
                    session->read();
                }
            });
            accept();
        });
    }

    net::io_context io_{1};
    tcp::acceptor acceptor_;
    std::thread thread_;
    int port_ = 0;
};

struct Target {
    const char* name;
    int port;
    std::string resource;
    // The name of the server's I/O thread.
    const char* thread;
};

std::vector<std::unique_ptr<Client>> connect(const Target& target, const std::string& request,
                                             int count) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>(target.port, target.resource));
        clients.back()->setRequest(request);
    }
    // Warm up; this also drains the connect events that later clients cause.
    for (auto& client : clients) {
        for (int i = 0; i < 500; ++i) {
            client->roundTrip();
        }
    }
    return clients;
}

// The CPU time in seconds, user and system, of this process's thread named `name`: the server's
// own cost, whichever processor the clients' side of loopback runs on.
struct CpuTime {
    double user = 0;
    double system = 0;
};

CpuTime threadCpuSeconds(const char* name) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) {
        return {};
    }
    CpuTime seconds;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string thread;
        std::getline(comm, thread);
        if (thread != name) {
            continue;
        }
        std::ifstream stat(base + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the name in parentheses: state is field 3; utime and stime are 14 and 15.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) {
                utime = std::stoull(field);
            } else if (i == 15) {
                stime = std::stoull(field);
            }
        }
        auto tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        seconds.user += static_cast<double>(utime) / tick;
        seconds.system += static_cast<double>(stime) / tick;
    }
    ::closedir(tasks);
    return seconds;
}

double percentile(std::vector<double>& samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(static_cast<double>(samples.size() - 1) * fraction)];
}

// The two servers take turns in short slices, so that load from elsewhere on the machine
// falls on both alike.
void measureLatency(Client* clients[2], std::vector<double> samples[2]) {
    for (int slice = 0; slice < 40; ++slice) {
        for (int t = 0; t < 2; ++t) {
            for (int i = 0; i < 500; ++i) {
                auto start = Clock::now();
                clients[t]->roundTrip();
                samples[t].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        }
    }
}

// Calls per second of every client of `clients` calling in a loop for `seconds`.
std::pair<long, double> runSlice(std::vector<std::unique_ptr<Client>>& clients, double seconds) {
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> threads;
    for (auto& connection : clients) {
        threads.emplace_back([&, client = connection.get()] {
            while (!go) {
                std::this_thread::yield();
            }
            long done = 0;
            while (!stop) {
                client->roundTrip();
                ++done;
            }
            calls += done;
        });
    }
    auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    return {calls.load(), std::chrono::duration<double>(Clock::now() - start).count()};
}

// Calls per second, and the microseconds of the server's I/O thread per call.
void measureThroughput(std::vector<std::unique_ptr<Client>> clients[2], const Target targets[2],
                       double seconds, double rate[2], CpuTime cpu[2]) {
    long calls[2] = {0, 0};
    double elapsed[2] = {0, 0};
    CpuTime busy[2];
    constexpr int kSlices = 8;
    for (int slice = 0; slice < kSlices; ++slice) {
        for (int t = 0; t < 2; ++t) {
            CpuTime before = threadCpuSeconds(targets[t].thread);
            auto [done, time] = runSlice(clients[t], seconds / kSlices);
            CpuTime after = threadCpuSeconds(targets[t].thread);
            busy[t].user += after.user - before.user;
            busy[t].system += after.system - before.system;
            calls[t] += done;
            elapsed[t] += time;
        }
    }
    for (int t = 0; t < 2; ++t) {
        rate[t] = static_cast<double>(calls[t]) / elapsed[t];
        cpu[t].user = busy[t].user * 1e6 / static_cast<double>(calls[t]);
        cpu[t].system = busy[t].system * 1e6 / static_cast<double>(calls[t]);
    }
}

void startRuntimeServer(const std::filesystem::path& app) {
    std::ofstream(app / "corvane.config.json")
        << R"({"defaultMode": "window", "enableServer": true, "enableNativeAPI": true,
              "logging": {"enabled": false, "writeToLogFile": false}})";
    mainthread::init();
    runtime::StartOptions options;
    options.handleSignals = false;
    runtime::start(nlohmann::json::array({(app / "corvane").string(), "--path=" + app.string(),
                                          "--res-mode=directory"}),
                   options);
}

// Pins the calling thread, and every thread it starts afterwards, to one CPU. Returns false on
// a machine with a single CPU.
bool pinTo(int cpu) {
    if (std::thread::hardware_concurrency() < 2) {
        return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        return 1;
    }
    std::filesystem::path app = pattern;
    // Both server threads run on the second CPU and every client on the first, so that the
    // scheduler cannot place one server beside its client and the other across the machine.
    bool pinned = pinTo(1);
    startRuntimeServer(app);
    Echo echo;
    pinned = pinned && pinTo(0);

    int runtimePort = settings::getOptionForCurrentMode("port").get<int>();
    Target runtime{"corvane", runtimePort, "/?connectToken=" + authbasic::getConnectTokenInternal(),
                   "corvane-io"};
    Target floor{"echo", echo.port(), "/", "echo-io"};
    std::string request = R"({"id":"1","method":"debug.log","accessToken":")" +
                          authbasic::getTokenInternal() + R"(","data":{"message":"ping"}})";

    {
        Client check(runtime.port, runtime.resource);
        check.setRequest(request);
        std::string reply = check.roundTrip();
        if (reply.find("\"success\":true") == std::string::npos) {
            std::fprintf(stderr, "debug.log did not succeed: %s\n", reply.c_str());
            return 1;
        }
    }

    Target targets[2] = {floor, runtime};
    std::vector<std::unique_ptr<Client>> single[2], eight[2];
    for (int t = 0; t < 2; ++t) {
        single[t] = connect(targets[t], request, 1);
        eight[t] = connect(targets[t], request, 8);
    }
    std::vector<double> samples[2];
    Client* latencyClients[2] = {single[0][0].get(), single[1][0].get()};
    measureLatency(latencyClients, samples);
    double oneRate[2];
    double eightRate[2];
    CpuTime oneCpu[2];
    CpuTime eightCpu[2];
    measureThroughput(single, targets, seconds, oneRate, oneCpu);
    measureThroughput(eight, targets, seconds, eightRate, eightCpu);

    double p50[2];
    double p99[2];
    for (int t = 0; t < 2; ++t) {
        p50[t] = percentile(samples[t], 0.50);
        p99[t] = percentile(samples[t], 0.99);
    }
    std::printf("Round trip of debug.log over loopback (%zu samples each, the two servers in "
                "alternating slices%s)\n",
                samples[0].size(), pinned ? ", servers on CPU 1 and clients on CPU 0" : "");
    std::printf("%-8s %9s %9s %12s %12s   %s\n", "server", "p50 (us)", "p99 (us)", "calls/s (1)",
                "calls/s (8)", "I/O thread us/call, user + system (1; 8)");
    for (int t = 0; t < 2; ++t) {
        std::printf("%-8s %9.1f %9.1f %12.0f %12.0f   %.2f + %.2f; %.2f + %.2f\n", targets[t].name,
                    p50[t], p99[t], oneRate[t], eightRate[t], oneCpu[t].user, oneCpu[t].system,
                    eightCpu[t].user, eightCpu[t].system);
    }
    double latencyRatio = p50[1] / p50[0];
    double oneRatio = oneRate[1] / oneRate[0];
    double eightRatio = eightRate[1] / eightRate[0];
    std::printf("\nRatios against the echo floor (goal: latency <= 1.25, throughput >= 0.80)\n");
    std::printf("p50 latency             %.2f  %s\n", latencyRatio,
                latencyRatio <= 1.25 ? "ok" : "MISSED");
    std::printf("p99 latency             %.2f\n", p99[1] / p99[0]);
    std::printf("throughput, 1 client    %.2f  %s\n", oneRatio, oneRatio >= 0.8 ? "ok" : "MISSED");
    std::printf("throughput, 8 clients   %.2f  %s\n", eightRatio,
                eightRatio >= 0.8 ? "ok" : "MISSED");

    for (int t = 0; t < 2; ++t) {
        single[t].clear();
        eight[t].clear();
    }
    runtime::__reset();
    std::filesystem::remove_all(app);
    return 0;
}
