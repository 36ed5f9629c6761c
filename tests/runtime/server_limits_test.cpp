// The runtime's server under the loads an attacker or a careless client brings: clients that
// never read, very large files, running out of descriptors, WebSocket clients that stop
// reading, one or many. Memory and CPU are read from the runtime process itself.
#include "support/bundles.h"
#include "support/http_client.h"
#include "support/runtime_process.h"
#include "support/test_support.h"
#include "support/ws_client.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::HttpConnection;
using testing_support::RuntimeProcess;
using testing_support::TempDir;
namespace stdfs = std::filesystem;

namespace {

using testing_support::kHeadless;

struct Runtime {
    std::unique_ptr<RuntimeProcess> process;
    int port = 0;
    std::string connectToken;
    std::string token;
};

// Cloud mode with the native API on; the connection details are exported.
const char* const kLimitsApp = R"({"applicationId": "t.limits", "defaultMode": "cloud",
                                "enableServer": true, "enableNativeAPI": true,
                                "exportAuthInfo": true})";

// Starts the runtime under test for the application in `app` (or `executable`, a runtime with
// the application injected, in `app`), and waits until it has exported its connection details.
Runtime startRuntime(const TempDir& app, const std::vector<std::string>& args = {},
                     const std::string& executable = "") {
    if (executable.empty()) {
        app.write("corvane.config.json", kLimitsApp);
    }
    std::vector<std::string> all = args;
    if (executable.empty()) {
        all.insert(all.begin(), "--path=" + app.str());
    }
    std::string saved = testing_support::runtimeBinary();
    if (!executable.empty()) {
        ::setenv("CORVANE_BIN", executable.c_str(), 1);
    }
    Runtime runtime;
    runtime.process = std::make_unique<RuntimeProcess>(app.str(), all, kHeadless);
    ::setenv("CORVANE_BIN", saved.c_str(), 1);
    EXPECT_TRUE(runtime.process->waitForOutput("Auth info was exported to", 20s))
        << runtime.process->out();
    json info = json::parse(testing_support::readAll(app.path() / ".tmp" / "auth_info.json"));
    runtime.port = info["cvPort"].get<int>();
    runtime.connectToken = info["cvConnectToken"].get<std::string>();
    runtime.token = info["cvToken"].get<std::string>();
    return runtime;
}

// A line of /proc/PID/status in kB ("VmRSS", "VmHWM").
long statusKb(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return -1;
}

// User plus system CPU time of the whole process.
std::chrono::milliseconds cpuTime(pid_t pid) {
    std::string stat = testing_support::readAll("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) { // utime, stime
            ticks += std::stol(field);
        }
    }
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

int connectTo(int port, int receiveBuffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// A file whose bytes can be told without keeping them: zeros, except the bytes at `marks`.
struct Content {
    std::map<uint64_t, char> marks;
    uint64_t size = 0;
};

void writeSparse(const std::string& path, const Content& content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(content.size)), 0);
    for (const auto& [offset, byte] : content.marks) {
        ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
    }
    ::close(fd);
}

// Whether `length` bytes that stand at `at` in the file are zeros except the marks.
bool chunkMatches(const char* bytes, size_t length, uint64_t at, const Content& content) {
    static const std::vector<char> zeros(1 << 20, 0);
    size_t from = 0;
    for (auto mark = content.marks.lower_bound(at);
         mark != content.marks.end() && mark->first < at + length; ++mark) {
        size_t index = static_cast<size_t>(mark->first - at);
        if (std::memcmp(bytes + from, zeros.data(), index - from) != 0 ||
            bytes[index] != mark->second) {
            return false;
        }
        from = index + 1;
    }
    return std::memcmp(bytes + from, zeros.data(), length - from) == 0;
}

// Downloads `target` and compares every byte of the body, which starts at `first` in the file,
// with `content`, without keeping it. The status, or -1 when the body's bytes or its length are
// wrong.
int downloadMatches(int port, const std::string& target, const Content& content,
                    const std::string& extra = "", uint64_t first = 0) {
    int fd = connectTo(port);
    sendAll(fd, get(target, extra + "Connection: close\r\n"));
    std::string head;
    std::vector<char> buffer(1 << 20);
    uint64_t at = first;
    int status = 0;
    bool same = true;
    ssize_t got;
    while (same && (got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
        size_t from = 0;
        if (status == 0) {
            head.append(buffer.data(), static_cast<size_t>(got));
            size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) {
                continue;
            }
            status = std::atoi(head.c_str() + head.find(' ') + 1);
            from = static_cast<size_t>(got) - (head.size() - end - 4);
            head.resize(end);
        }
        size_t length = static_cast<size_t>(got) - from;
        same = chunkMatches(buffer.data() + from, length, at, content);
        at += length;
    }
    ::close(fd);
    uint64_t end = content.size;
    const std::string rangeHeader = "Content-Range: bytes ";
    size_t range = head.find(rangeHeader);
    if (range != std::string::npos) {
        end = std::stoull(head.substr(head.find('-', range + rangeHeader.size()) + 1)) + 1;
    }
    return same && at == end ? status : -1;
}

TEST(ServerLimits, ClientsThatNeverReadALargeFileCostNoMemory) {
    TempDir app;
    writeSparse(app.str() + "/big.mp4", {{}, 256u << 20});
    app.write("small.txt", "twelve bytes");
    Runtime runtime = startRuntime(app);
    pid_t pid = runtime.process->pid();

    std::vector<int> stalled;
    for (int i = 0; i < 16; ++i) {
        int fd = connectTo(runtime.port, 4096);
        ASSERT_GE(fd, 0);
        sendAll(fd, get("/big.mp4"));
        stalled.push_back(fd);
    }
    // Every answer has started, and stays stuck in the socket buffers.
    for (int fd : stalled) {
        pollfd waiting{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
    }
    // Meanwhile other clients are served as usual.
    auto small = testing_support::rawHttp(runtime.port, get("/small.txt", "Connection: close\r\n"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->body, "twelve bytes");
    long peak = statusKb(pid, "VmHWM");
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 100 * 1000) << "peak resident memory in kB";
    for (int fd : stalled) {
        ::close(fd);
    }
    runtime.process->signal(SIGTERM);
    EXPECT_EQ(runtime.process->waitExit(10s), 143);
}

TEST(ServerLimits, LargeFilesDownloadWholeAndByteExact) {
    TempDir app;
    constexpr uint64_t kFourGiB = 4ull << 30;
    Content huge{{{0, 'a'}, {(1ull << 31) - 1, 'b'}, {1ull << 31, 'c'}, {kFourGiB - 1, 'd'}},
                 kFourGiB};
    Content medium{{}, 100ull << 20};
    for (uint64_t at = 0; at < medium.size; at += 999983) {
        medium.marks[at] = static_cast<char>('A' + at % 26);
    }
    writeSparse(app.str() + "/huge.bin", huge);
    writeSparse(app.str() + "/medium.bin", medium);
    Runtime runtime = startRuntime(app);
    struct Case {
        std::string target;
        const Content& content;
        std::string range;
        uint64_t first;
        int status;
    } cases[] = {
        {"/medium.bin", medium, "", 0, 200},
        {"/huge.bin", huge, "", 0, 200},
        {"/huge.bin", huge, "Range: bytes=2147483646-2147483649\r\n", 2147483646, 206},
        {"/huge.bin", huge, "Range: bytes=4294967295-\r\n", kFourGiB - 1, 206},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(downloadMatches(runtime.port, c.target, c.content, c.range, c.first), c.status)
            << c.target << " " << c.range;
    }
    runtime.process->signal(SIGTERM);
    EXPECT_EQ(runtime.process->waitExit(10s), 143);
}

TEST(ServerLimits, FilesOfAnInjectedBundleStreamFromMemory) {
    TempDir source;
    Content content{{}, 3u << 20};
    std::string bytes(content.size, '\0');
    for (uint64_t at = 0; at < content.size; at += 4099) {
        content.marks[at] = static_cast<char>('a' + at % 26);
        bytes[at] = content.marks[at];
    }
    source.write("data/file.bin", bytes);
    source.write("corvane.config.json", kLimitsApp);
    TempDir single;
    std::string executable = single.str() + "/app";
    ASSERT_EQ(
        testing_support::runPack({"--executable", "--runtime", testing_support::runtimeBinary(),
                                  "-o", executable, source.str()}),
        0);
    Runtime runtime = startRuntime(single, {}, executable);
    ASSERT_TRUE(runtime.process->waitForOutput("Resource mode \"embedded\"", 1s));
    EXPECT_EQ(downloadMatches(runtime.port, "/data/file.bin", content), 200);
    EXPECT_EQ(downloadMatches(runtime.port, "/data/file.bin", content,
                              "Range: bytes=100000-2999999\r\n", 100000),
              206);
    runtime.process->signal(SIGTERM);
    EXPECT_EQ(runtime.process->waitExit(10s), 143);
}

TEST(ServerLimits, RunningOutOfDescriptorsNeitherSpinsNorLosesTheServer) {
    TempDir app;
    app.write("small.txt", "twelve bytes");
    // The runtime gets 256 descriptors, as with `ulimit -n 256`.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low{256, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    Runtime runtime = startRuntime(app);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    pid_t pid = runtime.process->pid();

    // A kept-alive connection from before the shortage.
    HttpConnection early(runtime.port);
    early.write(get("/small.txt"));
    auto before = early.read();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 200);

    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        int fd = connectTo(runtime.port);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    ASSERT_TRUE(runtime.process->waitForOutput("The server cannot accept connections", 10s))
        << runtime.process->out();
    // A file cannot be opened either: that is no missing file.
    early.write(get("/small.txt"));
    auto during = early.read();
    ASSERT_TRUE(during);
    EXPECT_EQ(during->status, 503);

    // The accept loop waits instead of retrying at once.
    auto start = cpuTime(pid);
    std::this_thread::sleep_for(2s);
    EXPECT_LT((cpuTime(pid) - start).count(), 300) << "CPU milliseconds in 2 s";

    for (int fd : idle) {
        ::close(fd);
    }
    auto after = testing_support::rawHttp(runtime.port, get("/small.txt", "Connection: close\r\n"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "twelve bytes");
    std::string out = runtime.process->out();
    size_t lines = 0;
    for (size_t at = out.find("The server cannot accept connections"); at != std::string::npos;
         at = out.find("The server cannot accept connections", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << "one line for the whole shortage\n" << out;
    runtime.process->signal(SIGTERM);
    EXPECT_EQ(runtime.process->waitExit(10s), 143);
}

TEST(ServerLimits, AWebSocketClientThatStopsReadingIsCutOffAndMemoryStaysBounded) {
    TempDir app;
    Runtime runtime = startRuntime(app);
    pid_t pid = runtime.process->pid();
    std::string uri =
        "ws://127.0.0.1:" + std::to_string(runtime.port) + "/?connectToken=" + runtime.connectToken;
    testing_support::WsClient sender;
    ASSERT_TRUE(sender.connect(uri));
    ASSERT_TRUE(sender.nextEvent("clientConnect"));

    testing_support::RawSocket stalled(runtime.port);
    stalled.write(
        "GET /?connectToken=" + runtime.connectToken +
        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(runtime.port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_EQ(testing_support::httpStatus(stalled.readHead()), 101);
    ASSERT_EQ(sender.nextEvent("clientConnect"), json(2));

    // Events of 4 MiB until the stalled client is cut off, which must happen once about
    // 150 MiB wait for it; 80 of them would be more than twice that.
    std::string data(4u << 20, 'b');
    json disconnected;
    for (int i = 0; i < 80 && disconnected.is_null(); ++i) {
        std::string id = std::to_string(i);
        sender.send(R"({"id":")" + id + R"(","method":"events.broadcast","accessToken":")" +
                    runtime.token + R"(","data":{"event":"big","data":")" + data + "\"}}");
        for (;;) {
            auto message = sender.next(30s);
            ASSERT_TRUE(message) << "call " << i;
            if (message->payload.size() > 1000) {
                continue; // its own copy of the event
            }
            json m = message->json();
            if (m.value("event", "") == "appClientDisconnect") {
                disconnected = m["data"];
            }
            if (m.value("id", "") == id) {
                EXPECT_EQ(m["data"], json({{"success", true}}));
                break;
            }
        }
    }
    if (disconnected.is_null()) {
        disconnected = sender.nextEvent("appClientDisconnect", 1s).value_or(nullptr);
    }
    EXPECT_EQ(disconnected, json(1)) << "the stalled client was cut off, the sender stayed";
    EXPECT_NE(runtime.process->out().find("A WebSocket client has stopped reading"),
              std::string::npos);
    // What waits for the stalled client (at most about 150 MiB), one call in flight, the rest.
    EXPECT_LT(statusKb(pid, "VmHWM"), 300 * 1000) << "peak resident memory in kB";
    runtime.process->signal(SIGTERM);
    EXPECT_EQ(runtime.process->waitExit(10s), 143);
}

// Large answers that a client fetches over HTTP and then never reads: their bytes count until
// they are sent, so the runtime holds at most 256 MiB for one connection's fetches and 512 MiB
// for all, and an answer beyond the bound carries its bytes in the message, whole, as before.
TEST(ServerLimits, FetchesOfLargeAnswersThatNeverReadStayWithinTheBound) {
    TempDir app;
    constexpr uint64_t kSize = 96u << 20;
    constexpr long kMiB = 1 << 20;
    std::string file = app.str() + "/large.bin";
    writeSparse(file, {{{0, 'L'}, {kSize - 1, 'E'}}, kSize});
    Runtime runtime = startRuntime(app);
    pid_t pid = runtime.process->pid();
    long before = statusKb(pid, "VmRSS");
    ASSERT_GT(before, 0);
    struct Case {
        const char* name;
        int connections; // the eight fetches are spread over these
        long bound;      // in MiB
        int overHttp;    // answers left for a fetch: as many of 96 MiB as the bound holds
    } cases[] = {
        {"eight answers of one connection", 1, 256, 2},
        {"one answer each of eight connections", 8, 512, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<testing_support::WsClient>> clients;
        for (int i = 0; i < c.connections; ++i) {
            clients.push_back(std::make_unique<testing_support::WsClient>());
            ASSERT_TRUE(clients.back()->connect("ws://127.0.0.1:" + std::to_string(runtime.port) +
                                                    "/?binary=1&bytesApart=1&bytesOverHttp=1",
                                                10s, "", "corvane.token." + runtime.connectToken));
        }
        std::vector<int> fetches;
        for (int i = 0; i < 8; ++i) {
            auto& client = *clients[static_cast<size_t>(i % c.connections)];
            std::string id = "read" + std::to_string(i);
            client.send(json{{"id", id},
                             {"method", "filesystem.readBinaryFile"},
                             {"accessToken", runtime.token},
                             {"data", {{"path", file}}}}
                            .dump());
            auto answer =
                client.nextMatching([&](const json& m) { return m.value("id", "") == id; }, 60s);
            ASSERT_TRUE(answer && answer->binary) << id;
            json header = json::parse(answer->payload.substr(8));
            std::string at = header.value("bytesAt", "");
            if (at.empty()) {
                // Beyond the bound: the bytes follow, all of them.
                auto bytes = client.next(60s);
                ASSERT_TRUE(bytes) << id;
                ASSERT_EQ(bytes->payload.size(), kSize) << id;
                EXPECT_EQ(bytes->payload.front(), 'L');
                EXPECT_EQ(bytes->payload.back(), 'E');
                continue;
            }
            // Fetched by a client that takes the head and nothing more.
            int fd = connectTo(runtime.port, 4096);
            ASSERT_GE(fd, 0);
            sendAll(fd, get(at));
            pollfd started{fd, POLLIN, 0};
            ASSERT_EQ(::poll(&started, 1, 10000), 1) << id;
            fetches.push_back(fd);
        }
        EXPECT_EQ(fetches.size(), static_cast<size_t>(c.overHttp));
        // A small call on each connection after its last answer: the answers carried in
        // messages have been let go.
        for (auto& client : clients) {
            client->send(json{
                {"id", "after"}, {"method", "app.getProcessId"}, {"accessToken", runtime.token}}
                             .dump());
            ASSERT_TRUE(client->nextMatching(
                [](const json& m) { return m.value("id", "") == "after"; }, 20s));
        }
        long grown = (statusKb(pid, "VmRSS") - before) / 1024;
        EXPECT_LT(grown, c.bound + 128) << "MiB resident beyond the runtime's start";
        // The fetches end: what they held is given back.
        for (int fd : fetches) {
            ::close(fd);
        }
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while ((statusKb(pid, "VmRSS") - before) * 1024 > 64 * kMiB &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_LT((statusKb(pid, "VmRSS") - before) / 1024, 64) << "MiB still resident";
    }
    runtime.process->signal(SIGTERM);
    EXPECT_EQ(runtime.process->waitExit(10s), 143);
}

// The close frame that ends a server's stream of frames: its code and reason.
std::optional<std::pair<int, std::string>> closingFrame(const std::string& stream) {
    for (size_t length = 2; length < 126 && length + 2 <= stream.size(); ++length) {
        size_t at = stream.size() - length - 2;
        if (static_cast<unsigned char>(stream[at]) == 0x88 &&
            static_cast<unsigned char>(stream[at + 1]) == length) {
            int code = static_cast<unsigned char>(stream[at + 2]) << 8 |
                       static_cast<unsigned char>(stream[at + 3]);
            return std::pair{code, stream.substr(at + 4)};
        }
    }
    return std::nullopt;
}

TEST(ServerLimits, ClientsThatStopReadingTogetherLoseTheOneHoldingTheMost) {
    TempDir app;
    Runtime runtime = startRuntime(app);
    pid_t pid = runtime.process->pid();
    writeSparse(app.str() + "/large.bin", {{{0, 'L'}}, 100u << 20});
    writeSparse(app.str() + "/medium.bin", {{{0, 'M'}}, 80u << 20});
    testing_support::WsClient observer;
    ASSERT_TRUE(observer.connect("ws://127.0.0.1:" + std::to_string(runtime.port) +
                                 "/?connectToken=" + runtime.connectToken));
    ASSERT_TRUE(observer.nextEvent("clientConnect"));

    // Three clients each read a file and take nothing: each stays under its own bound (one
    // message is always taken while none waits), together they pass the bound on all: 100 +
    // 80 + 80 MiB.
    std::vector<std::unique_ptr<testing_support::RawSocket>> stalled;
    for (const char* file : {"large.bin", "medium.bin", "medium.bin"}) {
        auto client = std::make_unique<testing_support::RawSocket>(runtime.port);
        client->write("GET /?binary=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(runtime.port) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Protocol: corvane.token." +
                      runtime.connectToken +
                      "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n");
        ASSERT_EQ(testing_support::httpStatus(client->readHead()), 101);
        client->write(testing_support::maskedFrame(json{
            {"id", "read"},
            {"method", "filesystem.readBinaryFile"},
            {"accessToken", runtime.token},
            {"data",
             {{"path", app.str() + "/" + file}}}}.dump()));
        stalled.push_back(std::move(client));
    }
    ASSERT_TRUE(runtime.process->waitForOutput("the client holding the most (", 60s))
        << runtime.process->out();
    std::string out = runtime.process->out();
    size_t held = out.find("the client holding the most (");
    EXPECT_GE(std::stoull(out.substr(held + 29)), 100ull << 20) << out;

    // The one holding the most goes; it is still sent the message on its way, then told why.
    std::string stream = stalled[0]->readAll(30s);
    auto closing = closingFrame(stream);
    ASSERT_TRUE(closing) << stream.size() << " bytes, no close frame at their end";
    EXPECT_EQ(closing->first, 1013);
    EXPECT_EQ(closing->second, "too many bytes wait for the runtime's clients");
    EXPECT_GT(stream.size(), 100u << 20);
    // The others stay: the observer and the two medium readers.
    EXPECT_EQ(observer.nextEvent("appClientDisconnect", 20s), json(3));
    EXPECT_LT(statusKb(pid, "VmHWM"), 450 * 1000) << "peak resident memory in kB";
    runtime.process->signal(SIGTERM);
    EXPECT_EQ(runtime.process->waitExit(10s), 143);
}

} // namespace
