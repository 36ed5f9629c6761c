// HTTP answers of the application server: application files, index pages, the single-page
// fallback, byte ranges, content types, the generated scripts, mounts and hostile paths.
#include "core/files/mounts.h"
#include "core/files/resources.h"
#include "kit/authbasic.h"
#include "server/corserver.h"
#include "support/bundles.h"
#include "support/http_client.h"
#include "support/server_fixture.h"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;
using testing_support::httpGet;
using testing_support::HttpReply;
using testing_support::rawHttp;

namespace {

class Assets : public testing_support::ServerTest {
protected:
    testing_support::TempDir outside; // never reachable over HTTP

    void SetUp() override {
        ServerTest::SetUp();
        app.write("index.html", "root page");
        app.write("docs/index.html", "docs page");
        app.write("resources/index.html", "resources page");
        app.write("resources/app.css", "body{}");
        app.write("ten.txt", "0123456789");
        app.write("a b.txt", "spaced");
        app.write("data.json", "{}");
        app.write("DATA.JSON", "{}");
        app.write("blob.bin", "x");
        app.write("mod.wasm", "x");
        app.write("js/corvane.js", "/*library*/");
        outside.write("secret.txt", "secret");
        app.write(".tmp/auth_info.json", "{\"cvToken\":\"secret\"}");
        app.write(".storage/key", "secret value");
        app.write("corvanejs.log", "secret log");
    }

    HttpReply get(const std::string& target, const std::string& headers = "") {
        auto reply = httpGet(port, target, headers);
        EXPECT_TRUE(reply) << target;
        return reply.value_or(HttpReply{});
    }
};

const char* kCloud = R"({"defaultMode": "cloud", "enableServer": true, "enableNativeAPI": true)";

const char* kNotFound = "404 Not Found\n";
const char* kErrorType = "text/plain; charset=utf-8";

std::string config(const std::string& extra = "") {
    return std::string(kCloud) + extra + "}";
}

TEST_F(Assets, FilesIndexPagesAndContentTypes) {
    start(config());
    struct Case {
        std::string target;
        int status;
        std::string body;
        std::string type;
    } cases[] = {
        {"/", 200, "root page", "text/html"},
        {"/docs", 200, "docs page", "text/html"},
        {"/docs/", 200, "docs page", "text/html"},
        {"/a%20b.txt?x=1&y=..", 200, "spaced", "text/plain"},
        {"/resources/app.css", 200, "body{}", "text/css"},
        {"/data.json", 200, "{}", "application/json"},
        {"/DATA.JSON", 200, "{}", "application/octet-stream"},
        {"/blob.bin", 200, "x", "application/octet-stream"},
        {"/mod.wasm", 200, "x", "application/wasm"},
        // Errors are text a browser shows, whatever the extension: never a download.
        {"/missing.png", 404, kNotFound, kErrorType},
        {"/missing.bin", 404, kNotFound, kErrorType},
        {"/nothing/here", 404, kNotFound, kErrorType},
        {"/../secret.txt", 404, kNotFound, kErrorType},
    };
    for (const auto& c : cases) {
        HttpReply reply = get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
        EXPECT_EQ(reply.header("Content-Type"), c.type) << c.target;
    }
}

TEST_F(Assets, MissingFilesAreLogged) {
    start(config());
    testing::internal::CaptureStdout();
    EXPECT_EQ(get("/gone.txt").status, 404);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("CE_RS_UNBLDRE: Unable to load application resource file /gone.txt"),
              std::string::npos)
        << log;
}

TEST_F(Assets, DocumentRootAndSinglePageFallback) {
    struct Case {
        std::string extra;
        std::string target;
        int status;
        std::string body;
    } cases[] = {
        {R"(, "documentRoot": "/resources/")", "/", 200, "resources page"},
        {R"(, "documentRoot": "/resources/", "singlePageServe": true)", "/about", 200,
         "resources page"},
        {R"(, "documentRoot": "/resources/", "singlePageServe": true)", "/missing.png", 404,
         kNotFound},
        // Without a trailing "/" the root still leads to its index page.
        {R"(, "documentRoot": "/resources", "singlePageServe": true)", "/a/b", 200,
         "resources page"},
        {R"(, "url": "/", "singlePageServe": true)", "/settings/profile", 200, "root page"},
        {R"(, "documentRoot": "/resources/")", "/about", 404, kNotFound},
        // A fallback that leads back to a missing page ends with 404 instead of looping.
        {R"(, "documentRoot": "/nowhere/", "singlePageServe": true)", "/x", 404, kNotFound},
        {R"(, "url": "/nowhere/", "singlePageServe": true)", "/x", 404, kNotFound},
        // A document root that climbs out of the application is refused, not followed.
        {R"(, "documentRoot": "/../", "singlePageServe": true)", "/index.html", 404, kNotFound},
    };
    for (const auto& c : cases) {
        start(config(c.extra));
        HttpReply reply = get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.extra << " " << c.target;
        EXPECT_EQ(reply.body, c.body) << c.extra << " " << c.target;
    }
}

TEST_F(Assets, ByteRanges) {
    std::string big(9 << 20, 'v');
    app.write("big.mp4", big);
    start(config());
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string contentRange;
    } cases[] = {
        {"bytes=0-0", 206, "0", "bytes 0-0/10"},
        {"bytes=3-", 206, "3456789", "bytes 3-9/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=5-2", 200, "0123456789", ""},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=abc", 200, "0123456789", ""},
        {"bytes=0-1,4-5", 200, "0123456789", ""},
        {"bytes=-3", 200, "0123456789", ""},
        {"bytes=99999999999999999999999-", 200, "0123456789", ""},
    };
    for (const auto& c : cases) {
        HttpReply reply = get("/ten.txt", "Range: " + c.range + "\r\n");
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.body, c.body) << c.range;
        EXPECT_EQ(reply.header("Content-Range"), c.contentRange) << c.range;
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size())) << c.range;
        if (c.status != 200) {
            EXPECT_EQ(reply.header("Accept-Ranges"), "bytes") << c.range;
        }
    }
    // An open-ended range over a large file is answered with one window, as players expect.
    HttpReply first = get("/big.mp4", "Range: bytes=0-\r\n");
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.body.size(), 8u << 20);
    EXPECT_EQ(first.header("Content-Range"), "bytes 0-8388607/" + std::to_string(big.size()));
    EXPECT_EQ(first.header("Content-Type"), "video/mp4");
    HttpReply rest = get("/big.mp4", "Range: bytes=8388608-\r\n");
    EXPECT_EQ(rest.body.size(), big.size() - (8u << 20));
}

TEST_F(Assets, GeneratedScriptsCarryTheTokenOnlyToThisSite) {
    start(config());
    // Another site's script tag is refused without spending the one-time token.
    for (const char* site : {"cross-site", "same-site"}) {
        for (const char* target : {"/__corvane_globals.js", "/js/corvane.js"}) {
            HttpReply refused = get(target, "Sec-Fetch-Site: " + std::string(site) + "\r\n");
            EXPECT_EQ(refused.status, 403) << target << " " << site;
            EXPECT_EQ(refused.body, "") << target << " " << site;
        }
    }
    HttpReply library = get("/js/corvane.js", "Sec-Fetch-Site: same-origin\r\n");
    EXPECT_EQ(library.status, 200);
    EXPECT_EQ(library.header("Content-Type"), "application/javascript");
    EXPECT_EQ(library.header("Cache-Control"), "no-store");
    EXPECT_EQ(library.header("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(library.body.find("var CV_TOKEN='" + authbasic::getTokenInternal() + "';"),
              std::string::npos);
    EXPECT_EQ(library.body.substr(library.body.size() - 11), "/*library*/");

    HttpReply globals = get("/any/where/__corvane_globals.js");
    EXPECT_EQ(globals.status, 200);
    EXPECT_EQ(globals.header("Content-Type"), "application/javascript");
    // Inert in a page whose globals the window injected.
    EXPECT_EQ(globals.body.rfind("if(globalThis.CV_GINJECTED!==true){var CV_OS='Linux';", 0), 0u);
    EXPECT_NE(globals.body.find("var CV_TOKEN='';"), std::string::npos) << "handed out once";
}

// Who gets the access token over HTTP, in every mode and with both token securities: cloud mode
// serves it to anyone, window mode never (the window hands its pages the token itself), and the
// browser and chrome modes only to the browser that came in through the launch, with its session
// cookie; no request without it spends the one-time token.
TEST_F(Assets, TheTokenScriptsCarryTheTokenOnlyWhereTheModeSays) {
    for (const char* security : {"one-time", "none"}) {
        for (const char* mode : {"cloud", "window", "browser", "chrome"}) {
            SCOPED_TRACE(std::string(mode) + " " + security);
            start(std::string(R"({"enableNativeAPI": true, "url": "/docs/", "defaultMode": ")") +
                  mode + R"(", "tokenSecurity": ")" + security + R"("})");
            std::string token = authbasic::getTokenInternal();
            std::string cookieName = "corvane_session_" + std::to_string(port);
            bool browser = std::string(mode) == "browser" || std::string(mode) == "chrome";
            bool cloud = std::string(mode) == "cloud";
            auto carries = [&](const char* target, const std::string& headers) {
                return get(target, headers).body.find(token) != std::string::npos;
            };
            // Without the session cookie, or with a wrong one, or another runtime's name for it.
            for (const std::string& headers :
                 {std::string(), "Cookie: " + cookieName + "=guess\r\n",
                  "Cookie: corvane_session_1=" + token + "\r\n"}) {
                for (const char* target : {"/__corvane_globals.js", "/js/corvane.js"}) {
                    if (!cloud) {
                        EXPECT_FALSE(carries(target, headers)) << target << " " << headers;
                    } else if (std::string(security) == "none") {
                        EXPECT_TRUE(carries(target, headers)) << target << " " << headers;
                    }
                }
            }
            if (std::string(mode) == "window") {
                EXPECT_EQ(authbasic::getToken(), token) << "the window's pages get it";
            }

            // The way in answers only in browser and chrome modes, to the launch code, once.
            std::string launch = std::string(corserver::kLaunchPrefix) + authbasic::getLaunchCode();
            auto head = rawHttp(port, "HEAD " + launch + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            ASSERT_TRUE(head);
            EXPECT_EQ(head->status, browser ? 405 : 404) << "a HEAD does not spend the code";
            EXPECT_EQ(get(std::string(corserver::kLaunchPrefix) + "guess").status,
                      browser ? 403 : 404);
            HttpReply cameIn = get(launch);
            if (!browser) {
                EXPECT_EQ(cameIn.status, 404);
                EXPECT_EQ(cameIn.header("Set-Cookie"), "");
                continue;
            }
            EXPECT_EQ(cameIn.status, 200);
            EXPECT_EQ(cameIn.header("Cache-Control"), "no-store");
            EXPECT_EQ(cameIn.header("Referrer-Policy"), "no-referrer");
            EXPECT_NE(cameIn.body.find("location.replace(\"/docs/\")"), std::string::npos)
                << cameIn.body;
            std::string cookie = cameIn.header("Set-Cookie");
            std::string value = cookie.substr(0, cookie.find(';'));
            EXPECT_EQ(value.rfind(cookieName + "=", 0), 0u) << cookie;
            EXPECT_EQ(value.size(), cookieName.size() + 1 + 43) << cookie;
            EXPECT_EQ(value.find(token), std::string::npos);
            EXPECT_EQ(cookie.substr(cookie.find(';')), "; Path=/; HttpOnly; SameSite=Strict");
            EXPECT_EQ(get(launch).status, 403) << "a launch code is used once";

            // With the cookie (among others) the scripts carry the token: each time under
            // "none", once under "one-time".
            std::string with = "Cookie: theme=dark; " + value + "; other=1\r\n";
            EXPECT_TRUE(carries("/__corvane_globals.js", with));
            EXPECT_EQ(carries("/js/corvane.js", with), std::string(security) == "none");
        }
    }
}

TEST_F(Assets, ConfiguredHeadersWin) {
    start(config(
        R"(, "serverHeaders": {"Content-Type": "text/x-custom", "X-Frame-Options": "DENY"})"));
    HttpReply reply = get("/data.json");
    EXPECT_EQ(reply.header("Content-Type"), "text/x-custom");
    EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
}

TEST_F(Assets, HostilePathsNeverLeaveTheApplication) {
    start(config());
    std::filesystem::create_directories(app.str() + "-private");
    std::ofstream(app.str() + "-private/secret.txt") << "secret";
    std::string up = "/.." + outside.str().substr(outside.str().rfind('/')) + "/secret.txt";
    std::string climb;
    for (int i = 0; i < 12; ++i) {
        climb += "/..";
    }
    climb += outside.str() + "/secret.txt";
    std::string encoded = climb;
    for (size_t at = encoded.find(".."); at != std::string::npos; at = encoded.find("..", at)) {
        encoded.replace(at, 2, "%2e%2E");
    }
    const std::string targets[] = {
        "/../secret.txt",
        up,
        climb,
        encoded,
        "/%252e%252e/secret.txt",
        "/index%00.html",
        "/ten.txt%00.png",
        "/%zz%4",
        "/.%2e/secret.txt",
        "/" + std::string(65536, 'a') + ".txt",
        // Targets that do not start at the root would name a sibling of the application.
        "-private/secret.txt",
        "*",
        // The runtime's own files in the application directory: tokens, stored values, log.
        "/.tmp/auth_info.json",
        "/.storage/key",
        "/corvanejs.log",
        "//.tmp/auth_info.json",
        "/./.tmp/auth_info.json",
        "/%2e/.storage/key",
    };
    for (const auto& target : targets) {
        auto reply = rawHttp(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(reply) << target.substr(0, 80);
        EXPECT_NE(reply->status, 200) << target.substr(0, 80);
        EXPECT_EQ(reply->body.find("secret"), std::string::npos) << target.substr(0, 80);
    }
    EXPECT_EQ(get("/ten.txt").body, "0123456789") << "the server keeps serving";
    std::filesystem::remove_all(app.str() + "-private");
}

TEST_F(Assets, Mounts) {
    testing_support::TempDir data;
    data.write("x.txt", "mounted x");
    data.write("b/c.txt", "c under /a");
    data.write("sub/y.txt", "y");
    data.write("base/x.txt", "under /data as base/x.txt");
    start(config());
    auto client = connectApp();
    json mounted =
        call(*client, "server.mount", {{"path", "/data/"}, {"target", data.str() + "/"}});
    EXPECT_EQ(mounted, json({{"success", true}, {"message", "/data mounts to " + data.str()}}));
    EXPECT_EQ(get("/data/x.txt").body, "mounted x");
    EXPECT_EQ(get("/database/x.txt").status, 404) << "/data holds whole components only";
    EXPECT_EQ(get("/data/%2e%2e/secret.txt").status, 404);

    json again = call(*client, "server.mount", {{"path", "/data"}, {"target", data.str()}});
    EXPECT_EQ(again["error"]["code"], "CE_SR_MPINUSE");
    EXPECT_EQ(again["error"]["message"], "Mount path is already in use: " + data.str());
    EXPECT_EQ(call(*client, "server.getMounts"),
              json({{"success", true}, {"returnValue", {{"/data", data.str()}}}}));

    EXPECT_EQ(call(*client, "server.unmount", {{"path", "/data/"}}),
              json({{"success", true}, {"message", "/data unmounted"}}));
    EXPECT_EQ(get("/data/x.txt").status, 404);
    EXPECT_EQ(call(*client, "server.unmount", {{"path", "/data"}})["error"]["code"],
              "CE_SR_NOMTPTH");

    // Mount paths are visited in ascending order; the first that holds the path wins.
    call(*client, "server.mount", {{"path", "/a/b"}, {"target", data.str() + "/sub"}});
    call(*client, "server.mount", {{"path", "/a"}, {"target", data.str()}});
    EXPECT_EQ(get("/a/b/c.txt").body, "c under /a");

    struct Case {
        json request;
        std::string code;
    } failures[] = {
        {{{"target", data.str()}}, "CE_RT_NATRTER"},
        {{{"path", "/m"}}, "CE_RT_NATRTER"},
        {{{"path", "/m"}, {"target", data.str() + "/none"}}, "CE_FS_NOPATHE"},
        {{{"path", "/m"}, {"target", data.str() + "/x.txt"}}, "CE_FS_NOTADIR"},
    };
    for (const auto& c : failures) {
        EXPECT_EQ(call(*client, "server.mount", c.request)["error"]["code"], c.code) << c.request;
    }
}

TEST_F(Assets, MountsStayInsideTheFilesystemScopes) {
    testing_support::TempDir data;
    start(config(R"(, "filesystemScopes": {")" + app.str() + R"(": "read"})"));
    auto client = connectApp();
    json refused = call(*client, "server.mount", {{"path", "/d"}, {"target", data.str()}});
    EXPECT_EQ(refused["error"]["code"], "CE_FS_SCOPERR");
    EXPECT_EQ(call(*client, "server.mount", {{"path", "/d"}, {"target", app.str() + "/docs"}}),
              json({{"success", true}, {"message", "/d mounts to " + app.str() + "/docs"}}));
    EXPECT_EQ(get("/d/index.html").body, "docs page");
}

// The mount that holds a decoded path, and the rest below it, as the asset server looks it up.
TEST(MountTable, HoldsWholeComponentsOnly) {
    testing_support::TempDir folder;
    std::string target = folder.str();
    router::__clearMounts();
    for (std::string mount : {"/data", "/a/b", "/media//"}) {
        std::string copy = target;
        ASSERT_EQ(router::mountPath(mount, copy), errors::CE_ST_OK) << mount;
    }
    using Found = std::optional<std::pair<std::string, std::string>>;
    struct Case {
        std::string path;
        Found found;
    } cases[] = {
        {"/data", Found({target, ""})},
        {"/data/", Found({target, "/"})},
        {"/data/x.txt", Found({target, "/x.txt"})},
        {"/data//x.txt", Found({target, "//x.txt"})},
        {"/a/b/c.txt", Found({target, "/c.txt"})},
        {"/media/x.txt", Found({target, "x.txt"})}, // mounted as "/media/"
        {"/database/x.txt", std::nullopt},
        {"/data../x.txt", std::nullopt},
        {"/data..", std::nullopt},
        {"/data.txt", std::nullopt},
        {"/dat", std::nullopt},
        {"/a/bc/x.txt", std::nullopt},
        {"/a/x.txt", std::nullopt},
        {"/media", std::nullopt},
        {"/data%2e%2e/x.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(router::__findMount(c.path), c.found) << c.path;
    }
    // The root holds every path, and as the first in ascending order it wins over the others.
    std::string root = "/";
    ASSERT_EQ(router::mountPath(root, target), errors::CE_ST_OK);
    EXPECT_EQ(router::__findMount("/x.txt"), Found({target, "x.txt"}));
    EXPECT_EQ(router::__findMount("/data/x.txt"), Found({target, "data/x.txt"}));
    router::__clearMounts();
}

} // namespace

namespace {

using namespace std::chrono_literals;

// A connection with a small receive buffer, so that the server's writes wait for its reads.
int narrowConnection(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

void sendAll(int fd, const std::string& bytes) {
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// Reads until the peer ends the connection (closes or resets it), `pause` after every read.
std::string readToEnd(int fd, std::chrono::milliseconds pause = 0ms) {
    std::string raw;
    char buffer[1 << 16];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        raw.append(buffer, static_cast<size_t>(got));
        std::this_thread::sleep_for(pause);
    }
    return raw;
}

std::string bodyOf(const std::string& raw) {
    size_t head = raw.find("\r\n\r\n");
    return head == std::string::npos ? "" : raw.substr(head + 4);
}

TEST_F(Assets, AReaderThatKeepsReadingGetsTheWholeFileAndOneThatStopsIsCut) {
    // Larger than the socket buffers on both sides, so that the server's writes wait.
    std::string big(16 << 20, 'z');
    app.write("big.bin", big);
    start(config());
    corserver::Limits limits;
    limits.writeIdle = 1s;
    corserver::__setLimits(limits);
    std::string request = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

    // Slow, in all longer than the time-out, but never silent for that long.
    int reader = narrowConnection(port);
    sendAll(reader, request);
    std::string raw = readToEnd(reader, 8ms);
    ::close(reader);
    EXPECT_EQ(bodyOf(raw).size(), big.size());

    int stopped = narrowConnection(port);
    sendAll(stopped, request);
    // The server resets the connection once nothing has moved for the time-out.
    pollfd waiting{stopped, POLLRDHUP, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
    EXPECT_TRUE(waiting.revents & (POLLERR | POLLHUP));
    EXPECT_LT(readToEnd(stopped).size(), big.size());
    ::close(stopped);
}

TEST_F(Assets, AFileCutShortWhileItIsSentEndsTheConnection) {
    std::string path = app.write("shrinks.bin", std::string(32 << 20, 's'));
    start(config());
    int fd = narrowConnection(port);
    sendAll(fd, "GET /shrinks.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    pollfd waiting{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
    std::string raw = readToEnd(fd);
    ::close(fd);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(raw.find("Content-Length: 33554432\r\n"), std::string::npos);
    EXPECT_LT(bodyOf(raw).size(), 32u << 20) << "the client sees the body end before its length";
    EXPECT_NE(log.find("A file changed or failed while it was being served"), std::string::npos)
        << log;
}

TEST_F(Assets, HeadAnswersWithTheHeadersOfGetAndOtherMethodsAreRefused) {
    std::string big(3 << 20, 'h');
    app.write("big.bin", big);
    start(config());
    for (std::string target : {"/ten.txt", "/big.bin", "/missing.txt", "/docs"}) {
        for (const std::string& range : {std::string(), std::string("Range: bytes=2-4\r\n")}) {
            std::string rest =
                " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + range + "Connection: close\r\n\r\n";
            auto get = rawHttp(port, "GET " + target + rest);
            auto head = rawHttp(port, "HEAD " + target + rest);
            ASSERT_TRUE(get && head) << target;
            EXPECT_EQ(head->status, get->status) << target << range;
            EXPECT_EQ(head->headers, get->headers) << target << range;
            EXPECT_EQ(head->body, "") << target;
            EXPECT_EQ(head->header("Content-Length"), std::to_string(get->body.size())) << target;
        }
    }

    // Neither a refused method nor HEAD hands the one-time token out.
    for (const char* method : {"POST", "OPTIONS", "FOO", "get", "PUT", "DELETE", "TRACE"}) {
        auto reply = rawHttp(port, std::string(method) +
                                       " /__corvane_globals.js HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Content-Length: 5\r\n\r\nhello");
        ASSERT_TRUE(reply) << method;
        EXPECT_EQ(reply->status, 405) << method;
        EXPECT_EQ(reply->header("Allow"), "GET, HEAD") << method;
        EXPECT_EQ(reply->header("Connection"), "close") << method;
        EXPECT_EQ(reply->body, "") << method;
    }
    for (const char* target : {"/__corvane_globals.js", "/js/corvane.js"}) {
        auto head =
            rawHttp(port, "HEAD " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->header("Cache-Control"), "no-store");
        EXPECT_EQ(head->header("Content-Length"), "") << "its length would spend the token";
    }
    EXPECT_NE(get("/__corvane_globals.js").body.find(authbasic::getTokenInternal()),
              std::string::npos);
}

TEST_F(Assets, TheTokenScriptsAreRefusedToEveryOtherOrigin) {
    start(config(R"(, "tokenSecurity": "none")"));
    std::string self = "http://127.0.0.1:" + std::to_string(port);
    std::string other = "http://127.0.0.1:" + std::to_string(port == 1 ? 2 : port - 1);
    struct Case {
        std::string headers;
        bool served;
    } cases[] = {
        {"", true},
        {"Origin: " + self + "\r\n", true},
        {"Origin: HTTP://127.0.0.1:" + std::to_string(port) + "\r\n", true},
        {"Referer: " + self + "/index.html?x=1\r\n", true},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: " + self + "\r\nReferer: " + self + "/\r\n", true},
        {"Origin: http://evil.example\r\n", false},
        {"Referer: http://evil.example/page.html\r\n", false},
        {"Origin: null\r\n", false},
        {"Origin: " + other + "\r\n", false},
        {"Referer: " + other + "/\r\n", false},
        {"Referer: http://127.0.0.1:" + std::to_string(port) + "@evil.example/\r\n", false},
        {"Origin: " + self + "\r\nReferer: http://evil.example/\r\n", false},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: http://evil.example\r\n", false},
        {"Origin: file://\r\n", false},
    };
    for (const auto& c : cases) {
        for (const char* target : {"/__corvane_globals.js", "/js/corvane.js"}) {
            HttpReply reply = get(target, c.headers);
            EXPECT_EQ(reply.status, c.served ? 200 : 403) << target << " " << c.headers;
            EXPECT_EQ(reply.body.find(authbasic::getTokenInternal()) != std::string::npos, c.served)
                << target << " " << c.headers;
        }
    }
    // The request's own host is whatever name the client used (cloud mode serves every name).
    auto named = rawHttp(port, "GET /__corvane_globals.js HTTP/1.1\r\nHost: app.example:8080\r\n"
                               "Origin: http://app.example:8080\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 200);
}

TEST_F(Assets, CloudModeAnswersCurrentCopiesWith304) {
    start(config());
    HttpReply first = get("/data.json");
    std::string etag = first.header("ETag");
    std::string modified = first.header("Last-Modified");
    ASSERT_GE(etag.size(), 3u);
    EXPECT_EQ(etag.front(), '"');
    EXPECT_EQ(modified.substr(modified.size() - 4), " GMT");
    struct Case {
        std::string headers;
        int status;
    } cases[] = {
        {"If-None-Match: " + etag + "\r\n", 304},
        {"If-None-Match: W/" + etag + "\r\n", 304},
        {"If-None-Match: \"other\", " + etag + "\r\n", 304},
        {"If-None-Match: *\r\n", 304},
        {"If-None-Match: \"other\"\r\n", 200},
        {"If-Modified-Since: " + modified + "\r\n", 304},
        {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 200},
        {"If-Modified-Since: yesterday\r\n", 200},
        {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", 200},
        {"Range: bytes=0-0\r\nIf-None-Match: " + etag + "\r\n", 304},
    };
    for (const auto& c : cases) {
        HttpReply reply = get("/data.json", c.headers);
        EXPECT_EQ(reply.status, c.status) << c.headers;
        EXPECT_EQ(reply.header("ETag"), etag) << c.headers;
        EXPECT_EQ(reply.body, c.status == 304 ? "" : "{}") << c.headers;
    }
    // Never on what is generated, nor on what is missing.
    for (const char* target : {"/__corvane_globals.js", "/js/corvane.js", "/missing.txt"}) {
        HttpReply reply = get(target, "If-None-Match: *\r\n");
        EXPECT_NE(reply.status, 304) << target;
        EXPECT_EQ(reply.header("ETag"), "") << target;
        EXPECT_EQ(reply.header("Last-Modified"), "") << target;
    }
    // A changed file is a new copy.
    app.write("data.json", "{\"changed\":true}");
    HttpReply changed = get("/data.json", "If-None-Match: " + etag + "\r\n");
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.header("ETag"), etag);

    // Outside cloud mode nothing is cached.
    start(R"({"defaultMode": "window", "enableServer": true})");
    HttpReply local = get("/data.json", "If-None-Match: *\r\n");
    EXPECT_EQ(local.status, 200);
    EXPECT_EQ(local.header("ETag"), "");
}

TEST_F(Assets, BundleFilesStreamWholeAndByWindow) {
    std::string configText = R"({"defaultMode": "cloud", "enableServer": true})";
    std::string big;
    for (int i = 0; big.size() < (5u << 20) + 17; ++i) {
        big += std::to_string(i) + ",";
    }
    std::string header = R"({"files":{"corvane.config.json":{"size":)" +
                         std::to_string(configText.size()) +
                         R"(,"offset":"0"},"big.bin":{"size":)" + std::to_string(big.size()) +
                         R"(,"offset":")" + std::to_string(configText.size()) + R"("}}})";
    app.write("resources.cor", testing_support::makeImage(header, configText + big));
    start(configText, {"--res-mode=bundle"});
    ASSERT_TRUE(resources::isBundleMode());
    HttpReply whole = get("/big.bin");
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == big) << "byte-exact";
    EXPECT_NE(whole.header("ETag"), "");
    HttpReply window = get("/big.bin", "Range: bytes=1000000-4000000\r\n");
    EXPECT_EQ(window.status, 206);
    EXPECT_TRUE(window.body == big.substr(1000000, 3000001));
}

} // namespace
