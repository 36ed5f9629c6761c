// HTTP answers of the application server: application files, index pages, the single-page
// fallback, byte ranges, content types, the generated scripts, mounts and hostile paths.
#include "auth/authbasic.h"
#include "support/http_client.h"
#include "support/server_fixture.h"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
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
        {"/missing.png", 404, "", "image/png"},
        {"/nothing/here", 404, "", "text/html"},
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
        {R"(, "documentRoot": "/resources/", "singlePageServe": true)", "/missing.png", 404, ""},
        // Without a trailing "/" the root still leads to its index page.
        {R"(, "documentRoot": "/resources", "singlePageServe": true)", "/a/b", 200,
         "resources page"},
        {R"(, "url": "/", "singlePageServe": true)", "/settings/profile", 200, "root page"},
        {R"(, "documentRoot": "/resources/")", "/about", 404, ""},
        // A fallback that leads back to a missing page ends with 404 instead of looping.
        {R"(, "documentRoot": "/nowhere/", "singlePageServe": true)", "/x", 404, ""},
        {R"(, "url": "/nowhere/", "singlePageServe": true)", "/x", 404, ""},
        // A document root that climbs out of the application is refused, not followed.
        {R"(, "documentRoot": "/../", "singlePageServe": true)", "/index.html", 404, ""},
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
        {"bytes=5-2", 206, "56789", "bytes 5-9/10"},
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
    EXPECT_EQ(globals.body.rfind("var CV_OS='Linux';", 0), 0u);
    EXPECT_NE(globals.body.find("var CV_TOKEN='';"), std::string::npos) << "handed out once";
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
    EXPECT_EQ(get("/database/x.txt").body, "under /data as base/x.txt")
        << "plain prefix: /data matches /database";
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

    // Mount paths are visited in ascending order; the first prefix wins.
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

} // namespace

namespace {

TEST_F(Assets, ASlowReaderStillGetsTheWholeFile) {
    // Larger than the socket buffers on both sides, so the server's write waits for the reader.
    std::string big(24 << 20, 'z');
    app.write("big.bin", big);
    start(config());
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string request = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // Longer than the five seconds after which the exchange used to be cut off.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    std::string raw;
    char buffer[1 << 16];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        raw.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    size_t head = raw.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(raw.size() - head - 4, big.size());
}

} // namespace
