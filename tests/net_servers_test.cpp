// net.request against servers of the system, started by the test on free loopback ports: nginx
// over TLS, offering HTTP/2 on one port and only HTTP/1.1 on another, with compressed answers;
// tinyproxy, chosen through the proxy variables. Node's servers (tests/support/net_peer.mjs)
// report what reached them.
#include "support/child_process.h"
#include "support/native.h"
#include "support/scoped_env.h"
#include "support/test_authority.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::ChildProcess;
using namespace std::chrono_literals;

namespace {

constexpr const char* kProxyName = "corvane-test-proxy";

int unusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Starts a server told its ports in its configuration, written by `configure` for ports found
// free; once more on other ports when another program took one in between.
std::unique_ptr<ChildProcess> startServer(std::vector<int>& ports, size_t count,
                                          const std::function<std::vector<std::string>()>& start) {
    std::string failures;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ports.clear();
        for (size_t i = 0; i < count; ++i) {
            ports.push_back(unusedPort());
        }
        auto server = std::make_unique<ChildProcess>(start());
        bool up = testing_support::waitUntil(
            [&] {
                return !server->running() || std::all_of(ports.begin(), ports.end(),
                                                         [](int port) { return accepts(port); });
            },
            10s);
        if (up && server->running()) {
            return server;
        }
        failures += server->err() + server->out();
    }
    throw std::runtime_error("the server did not start: " + failures);
}

const std::string* header(const json& headers, const char* name) {
    for (const auto& [key, value] : headers.items()) {
        if (::strcasecmp(key.c_str(), name) == 0) {
            return &value.get_ref<const std::string&>();
        }
    }
    return nullptr;
}

class NetServers : public testing_support::RuntimeTest {
protected:
    static void SetUpTestSuite() {
        for (const char* program : {"nginx", "tinyproxy", "openssl"}) {
            std::string found = testing_support::commandOutput(
                std::string("PATH=$PATH:/usr/sbin command -v ") + program);
            if (found.empty()) {
                missing_ = std::string(program) + " is not installed (tools/setup installs it)";
                return;
            }
        }
        pki_ = std::make_unique<testing_support::TestAuthority>();
        work_ = std::make_unique<testing_support::TempDir>();
        std::string dir = work_->str();
        for (int line = 0; text_.size() < 300'000; ++line) {
            text_ += "line " + std::to_string(line) + " of a text that compresses well\n";
        }
        work_->write("www/text.txt", text_);

        std::vector<int> ports;
        nginx_ =
            startServer(ports, 2, [&] {
                work_->write("nginx.conf", R"(
daemon off;
master_process off;
pid )" + dir + R"(/nginx.pid;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path )" + dir + R"(/body;
    proxy_temp_path )" + dir + R"(/proxy;
    fastcgi_temp_path )" + dir + R"(/fastcgi;
    uwsgi_temp_path )" + dir + R"(/uwsgi;
    scgi_temp_path )" + dir + R"(/scgi;
    ssl_certificate )" + pki_->certificateFile() +
                                               R"(;
    ssl_certificate_key )" + pki_->keyFile() + R"(;
    default_type text/plain;
    gzip on;
    gzip_types text/plain;
    root )" + dir + R"(/www;
    server {
        listen 127.0.0.1:)" + std::to_string(ports[0]) +
                                               R"( ssl http2;
        location = /protocol { return 200 "$server_protocol $request_method $content_length"; }
    }
    server {
        listen 127.0.0.1:)" + std::to_string(ports[1]) +
                                               R"( ssl;
        location = /protocol { return 200 "$server_protocol $request_method $content_length"; }
    }
}
)");
                return std::vector<std::string>{
                    "nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/nginx-error.log"};
            });
        http2_ = "https://localhost:" + std::to_string(ports[0]);
        http11_ = "https://localhost:" + std::to_string(ports[1]);

        proxy_ = startServer(ports, 1, [&] {
            work_->write("tinyproxy.conf", "Port " + std::to_string(ports[0]) +
                                               "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" + dir +
                                               "/tinyproxy.log\"\nLogLevel Connect\n"
                                               "MaxClients 20\nAllow 127.0.0.1\n"
                                               "ViaProxyName \"" +
                                               kProxyName + "\"\n");
            return std::vector<std::string>{"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"};
        });
        proxyUrl_ = "http://127.0.0.1:" + std::to_string(ports[0]);

        peer_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "node", std::string(CORVANE_SOURCE_DIR) + "/tests/support/net_peer.mjs"});
        ASSERT_TRUE(peer_->waitForOutput("}\n", 20s)) << peer_->err();
        peer_http_ =
            "http://127.0.0.1:" + std::to_string(json::parse(peer_->out())["http"].get<int>());
    }
    static void TearDownTestSuite() {
        peer_.reset();
        proxy_.reset();
        nginx_.reset();
        work_.reset();
        pki_.reset();
    }

    void SetUp() override {
        if (!missing_.empty()) {
            GTEST_SKIP() << missing_;
        }
        RuntimeTest::SetUp();
        start(R"({"defaultMode": "cloud", "enableNativeAPI": true})");
        env_.set("SSL_CERT_FILE", pki_->caFile());
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "REQUEST_METHOD"}) {
            env_.set(name, std::nullopt);
        }
    }

    static json request(json data) { return callNative("net.request", data); }
    static json answer(const json& reply) {
        EXPECT_TRUE(reply.value("success", false)) << reply.dump().substr(0, 500);
        return reply.value("returnValue", json::object());
    }

    testing_support::ScopedEnv env_;
    static inline std::string missing_;
    static inline std::unique_ptr<testing_support::TestAuthority> pki_;
    static inline std::unique_ptr<testing_support::TempDir> work_;
    static inline std::unique_ptr<ChildProcess> nginx_;
    static inline std::unique_ptr<ChildProcess> proxy_;
    static inline std::unique_ptr<ChildProcess> peer_;
    static inline std::string text_;
    static inline std::string http2_;
    static inline std::string http11_;
    static inline std::string proxyUrl_;
    static inline std::string peer_http_;
};

TEST_F(NetServers, HttpsSpeaksHttp2WhereTheServerOffersItAndHttp11Elsewhere) {
    struct Case {
        std::string base;
        const char* version;
        const char* seen; // the protocol as the server names it
        const char* statusText;
    } cases[] = {{http2_, "HTTP/2", "HTTP/2.0", ""}, {http11_, "HTTP/1.1", "HTTP/1.1", "OK"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        json value =
            answer(request({{"url", c.base + "/protocol"}, {"method", "POST"}, {"body", "12345"}}));
        EXPECT_EQ(value["status"], 200);
        EXPECT_EQ(value["version"], c.version);
        EXPECT_EQ(value["statusText"], c.statusText);
        EXPECT_EQ(value["body"], std::string(c.seen) + " POST 5");
        EXPECT_EQ(value["contentType"], "text/plain");
    }
    // Verification holds whatever the protocol.
    env_.set("SSL_CERT_FILE", std::nullopt);
    EXPECT_EQ(request({{"url", http2_ + "/protocol"}})["error"]["code"], "CE_NW_SSLVERI");
}

TEST_F(NetServers, CompressedAnswersArriveDecoded) {
    for (const std::string& base : {http2_, http11_}) {
        json value = answer(request({{"url", base + "/text.txt"}}));
        ASSERT_NE(header(value["headers"], "Content-Encoding"), nullptr) << value["headers"];
        EXPECT_EQ(*header(value["headers"], "Content-Encoding"), "gzip");
        EXPECT_TRUE(value["body"] == text_) << base;
    }
    json brotli = answer(request({{"url", peer_http_ + "/compressed?size=300000"}}));
    EXPECT_EQ(brotli["headers"]["Content-Encoding"], "br");
    const std::string& body = brotli["body"].get_ref<const std::string&>();
    ASSERT_EQ(body.size(), 300'000u);
    EXPECT_EQ(body.compare(0, 26, "abcdefghijklmnopqrstuvwxyz"), 0);
    EXPECT_EQ(body.back(), 'a' + (300'000 - 1) % 26);
}

TEST_F(NetServers, TheProxyVariablesChooseAProxyAndNoProxyBypassesIt) {
    using Env = std::vector<std::pair<const char*, std::string>>;
    struct Case {
        Env env;
        bool proxied;
    } cases[] = {
        {{{"http_proxy", proxyUrl_}}, true},
        {{{"HTTP_PROXY", proxyUrl_}}, true},
        {{{"all_proxy", proxyUrl_}}, true},
        {{{"http_proxy", proxyUrl_}, {"no_proxy", "localhost,127.0.0.1"}}, false},
        {{{"http_proxy", proxyUrl_}, {"NO_PROXY", "127.0.0.1"}}, false},
        {{{"https_proxy", proxyUrl_}}, false},
        // In a program run by a web server HTTP_PROXY may come from a request's Proxy header.
        {{{"HTTP_PROXY", proxyUrl_}, {"REQUEST_METHOD", "GET"}}, false},
    };
    for (const auto& c : cases) {
        testing_support::ScopedEnv env;
        std::string names;
        for (const auto& [name, value] : c.env) {
            env.set(name, value);
            names += std::string(name) + " ";
        }
        SCOPED_TRACE(names);
        json value = answer(request({{"url", peer_http_ + "/echo"}}));
        json seen = json::parse(value["body"].get<std::string>());
        std::string via = seen["headers"].value("Via", "");
        EXPECT_EQ(via.find(kProxyName) != std::string::npos, c.proxied) << seen["headers"];
    }

    // HTTPS goes through the proxy's tunnel, still verified end to end.
    env_.set("https_proxy", proxyUrl_);
    json tunneled = answer(request({{"url", http2_ + "/protocol"}}));
    EXPECT_EQ(tunneled["version"], "HTTP/2");
    std::string log = testing_support::readAll(work_->path() / "tinyproxy.log");
    EXPECT_NE(log.find("CONNECT localhost:" + http2_.substr(http2_.rfind(':') + 1)),
              std::string::npos)
        << log;
    env_.set("SSL_CERT_FILE", std::nullopt);
    EXPECT_EQ(request({{"url", http2_ + "/protocol"}})["error"]["code"], "CE_NW_SSLVERI");

    // A proxy that is not there.
    env_.set("https_proxy", std::nullopt);
    env_.set("http_proxy", "http://127.0.0.1:" + std::to_string(unusedPort()));
    EXPECT_EQ(request({{"url", peer_http_ + "/echo"}})["error"]["code"], "CE_NW_HTTPERR");
}

} // namespace
