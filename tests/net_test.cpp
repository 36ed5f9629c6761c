// net.request against Node's HTTP and HTTPS servers on loopback (tests/support/net_peer.mjs),
// with a certificate authority made for the test by the openssl command.
#include "core/errors.h"
#include "kit/kit.h"
#include "support/child_process.h"
#include "support/native.h"
#include "support/test_authority.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using namespace std::chrono_literals;

namespace {

class NetRequest : public testing_support::RuntimeTest {
protected:
    // One peer and one throwaway authority for the whole suite: making them takes a while.
    static void SetUpTestSuite() {
        pki_ = std::make_unique<testing_support::TestAuthority>();
        peer_ = std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
            "node", std::string(CORVANE_SOURCE_DIR) + "/tests/support/net_peer.mjs", "--cert",
            pki_->certificateFile(), "--key", pki_->keyFile()});
        ASSERT_TRUE(peer_->waitForOutput("}\n", 20s)) << peer_->err();
        json ports = json::parse(peer_->out());
        http_ = "http://127.0.0.1:" + std::to_string(ports["http"].get<int>());
        httpPort_ = ports["http"];
        https_ = "https://localhost:" + std::to_string(ports["https"].get<int>());
        httpsPort_ = ports["https"];
    }
    static void TearDownTestSuite() {
        peer_.reset();
        pki_.reset();
    }

    void SetUp() override {
        RuntimeTest::SetUp();
        start(R"({"defaultMode": "cloud", "enableNativeAPI": true})");
        ::unsetenv("SSL_CERT_FILE");
    }
    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        RuntimeTest::TearDown();
    }

    static json request(json data) { return callNative("net.request", data); }
    // The peer's view of the request, for /echo.
    static json echoed(const json& reply) {
        EXPECT_TRUE(reply.value("success", false)) << reply.dump().substr(0, 500);
        return json::parse(reply["returnValue"]["body"].get<std::string>());
    }
    static int requestsSeen() {
        return std::stoi(
            request({{"url", http_ + "/count"}})["returnValue"]["body"].get<std::string>());
    }

    static inline std::unique_ptr<testing_support::TestAuthority> pki_;
    static inline std::unique_ptr<testing_support::ChildProcess> peer_;
    static inline std::string http_;
    static inline std::string https_;
    static inline int httpPort_ = 0;
    static inline int httpsPort_ = 0;
};

TEST_F(NetRequest, EachMethodSendsWhatItsFieldsSay) {
    struct Case {
        json data;
        std::function<void(const json& peer)> check;
    } cases[] = {
        {{{"url", http_ + "/echo"}, {"params", {{"q", "a b&c"}, {"n", 5}}}},
         [](const json& peer) {
             EXPECT_EQ(peer["method"], "GET");
             EXPECT_EQ(peer["url"], "/echo?q=a%20b%26c"); // the number is not a string
         }},
        // Params go with GET and with a POST without body only.
        {{{"url", http_ + "/echo"}, {"method", "PUT"}, {"params", {{"q", "x"}}}},
         [](const json& peer) {
             EXPECT_EQ(peer["method"], "PUT");
             EXPECT_EQ(peer["url"], "/echo");
             EXPECT_EQ(peer["bodyLength"], 0);
         }},
        {{{"url", http_ + "/echo"}, {"method", "POST"}, {"params", {{"a", "1"}, {"b", "x y"}}}},
         [](const json& peer) {
             EXPECT_EQ(peer["headers"]["Content-Type"], "application/x-www-form-urlencoded");
             EXPECT_EQ(peer["body"], "a=1&b=x%20y");
             EXPECT_EQ(peer["url"], "/echo");
         }},
        {{{"url", http_ + "/echo"}, {"method", "POST"}},
         [](const json& peer) {
             EXPECT_EQ(peer["bodyLength"], 0);
             EXPECT_FALSE(peer["headers"].contains("Content-Type"));
         }},
        // An empty content type means JSON; none sends none.
        {{{"url", http_ + "/echo"}, {"method", "POST"}, {"body", "{}"}, {"contentType", ""}},
         [](const json& peer) {
             EXPECT_EQ(peer["headers"]["Content-Type"], "application/json");
             EXPECT_EQ(peer["body"], "{}");
         }},
        // Without a content type none is sent, unless the headers name one.
        {{{"url", http_ + "/echo"}, {"method", "POST"}, {"body", "plain"}},
         [](const json& peer) {
             EXPECT_FALSE(peer["headers"].contains("Content-Type"));
             EXPECT_EQ(peer["body"], "plain");
         }},
        {{{"url", http_ + "/echo"},
          {"method", "PUT"},
          {"body", "a=1"},
          {"headers", {{"Content-Type", "text/csv"}}}},
         [](const json& peer) {
             EXPECT_EQ(peer["headers"]["Content-Type"], "text/csv");
             EXPECT_EQ(peer["body"], "a=1");
         }},
        {{{"url", http_ + "/echo"},
          {"method", "PATCH"},
          {"body", "<a/>"},
          {"contentType", "text/xml"},
          {"params", {{"ignored", "yes"}}}},
         [](const json& peer) {
             EXPECT_EQ(peer["method"], "PATCH");
             EXPECT_EQ(peer["url"], "/echo");
             EXPECT_EQ(peer["headers"]["Content-Type"], "text/xml");
             EXPECT_EQ(peer["body"], "<a/>");
         }},
        {{{"url", http_ + "/echo"}, {"method", "DELETE"}, {"body", "gone"}},
         [](const json& peer) {
             EXPECT_EQ(peer["method"], "DELETE");
             EXPECT_EQ(peer["body"], "gone");
         }},
        {{{"url", http_ + "/echo?x=1"}, {"method", "OPTIONS"}, {"body", "not sent"}},
         [](const json& peer) {
             EXPECT_EQ(peer["method"], "OPTIONS");
             EXPECT_EQ(peer["url"], "/echo?x=1");
             EXPECT_EQ(peer["bodyLength"], 0);
         }},
        {{{"url", http_ + "/echo"}, {"headers", {{"X-Name", "Value"}, {"X-Number", 7}}}},
         [](const json& peer) {
             EXPECT_EQ(peer["headers"]["X-Name"], "Value");
             EXPECT_FALSE(peer["headers"].contains("X-Number"));
             EXPECT_EQ(peer["headers"]["Connection"], "close");
         }},
        {{{"url", http_ + "/echo"}, {"keepAlive", true}},
         [](const json& peer) { EXPECT_NE(peer["headers"].value("Connection", ""), "close"); }},
        {{{"url", http_ + "/echo/a b"}},
         [](const json& peer) { EXPECT_EQ(peer["url"], "/echo/a%20b"); }},
        {{{"url", http_ + "/echo/%41"}, {"encodePath", false}},
         [](const json& peer) { EXPECT_EQ(peer["url"], "/echo/%41"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.dump());
        c.check(echoed(request(c.data)));
    }
    // A URL of only an authority asks for "/".
    json root = request({{"url", http_}});
    EXPECT_EQ(root["returnValue"]["status"], 200);
    EXPECT_EQ(echoed(root)["url"], "/");
}

TEST_F(NetRequest, TheAnswerCarriesStatusHeadersCookiesAndVersion) {
    json reply = request({{"url", http_ + "/status/404"}});
    ASSERT_EQ(reply["success"], true) << reply;
    const json& value = reply["returnValue"];
    EXPECT_EQ(value["status"], 404);
    EXPECT_EQ(value["statusText"], "Not Found");
    EXPECT_EQ(value["body"], "status 404");
    EXPECT_EQ(value["cookies"], "a=1; Path=/");
    EXPECT_EQ(value["contentType"], "text/plain; charset=utf-8");
    EXPECT_EQ(value["headers"]["Content-Type"], "text/plain; charset=utf-8");
    EXPECT_EQ(value["headers"]["Set-Cookie"], "a=1; Path=/");
    EXPECT_EQ(value["location"], "");
    EXPECT_EQ(value["version"], "HTTP/1.1");
    EXPECT_EQ(value.size(), 8u);

    json head = request({{"url", http_ + "/echo"}, {"method", "HEAD"}});
    EXPECT_EQ(head["returnValue"]["status"], 200);
    EXPECT_EQ(head["returnValue"]["body"], "");
    EXPECT_EQ(head["returnValue"]["contentType"], "application/json");
    EXPECT_EQ(request({{"url", http_ + "/status/500"}})["returnValue"]["status"], 500);
}

TEST_F(NetRequest, RedirectsAreFollowedOnlyWhenAskedAndCredentialsStayWithTheirOrigin) {
    std::string elsewhere = "http://localhost:" + std::to_string(httpPort_) + "/echo";
    json kept = request({{"url", http_ + "/redirect?to=/echo"}});
    EXPECT_EQ(kept["returnValue"]["status"], 302);
    EXPECT_EQ(kept["returnValue"]["headers"]["Location"], "/echo");
    EXPECT_EQ(kept["returnValue"]["location"], "");

    json followed = request({{"url", http_ + "/chain/3"}, {"allowRedirects", true}});
    EXPECT_EQ(followed["returnValue"]["status"], 200);
    EXPECT_EQ(followed["returnValue"]["body"], "arrived");
    EXPECT_EQ(followed["returnValue"]["location"], http_ + "/chain/0");

    EXPECT_EQ(request({{"url", http_ + "/chain/25"}, {"allowRedirects", true}}),
              errorReply(errors::CE_NW_HTTPERR, "Maximum redirect count exceeded"));

    // See Other turns a POST into a GET without the body; 307 repeats the POST.
    json seeOther = request({{"url", http_ + "/redirect?code=303&to=/echo"},
                             {"method", "POST"},
                             {"body", "data"},
                             {"allowRedirects", true}});
    EXPECT_EQ(echoed(seeOther)["method"], "GET");
    EXPECT_EQ(echoed(seeOther)["bodyLength"], 0);
    json temporary = request({{"url", http_ + "/redirect?code=307&to=/echo"},
                              {"method", "POST"},
                              {"body", "data"},
                              {"allowRedirects", true}});
    EXPECT_EQ(echoed(temporary)["method"], "POST");
    EXPECT_EQ(echoed(temporary)["body"], "data");

    // Basic credentials and an Authorization header reach the origin they were given for, and
    // not the host a redirect names.
    json credentials = {{"auth", {{"username", "ann"}, {"password", "secret"}}},
                        {"headers", {{"Cookie", "session=1"}, {"X-Kept", "yes"}}},
                        {"allowRedirects", true}};
    credentials["url"] = http_ + "/redirect?to=/echo";
    json same = echoed(request(credentials));
    EXPECT_TRUE(same["headers"].contains("Authorization"));
    EXPECT_EQ(same["headers"]["Cookie"], "session=1");
    credentials["url"] = http_ + "/redirect?to=" + elsewhere;
    json other = request(credentials);
    EXPECT_EQ(other["returnValue"]["location"], elsewhere);
    json seen = echoed(other);
    EXPECT_FALSE(seen["headers"].contains("Authorization")) << seen;
    EXPECT_FALSE(seen["headers"].contains("Cookie")) << seen;
    EXPECT_EQ(seen["headers"]["X-Kept"], "yes");
}

TEST_F(NetRequest, BasicAuthenticationNeedsBothMembers) {
    json both = request(
        {{"url", http_ + "/auth"}, {"auth", {{"username", "ann"}, {"password", "secret"}}}});
    EXPECT_EQ(both["returnValue"]["status"], 200);
    EXPECT_EQ(both["returnValue"]["body"], "hello ann");
    json half = request({{"url", http_ + "/auth"}, {"auth", {{"username", "ann"}}}});
    EXPECT_EQ(half["returnValue"]["status"], 401);
    json text = request({{"url", http_ + "/auth"}, {"auth", "ann:secret"}});
    EXPECT_EQ(text["returnValue"]["status"], 401);
    EXPECT_EQ(request({{"url", http_ + "/auth"}, {"auth", {{"username", 1}, {"password", "x"}}}}),
              errorReply(errors::CE_RT_NATRTER));
}

TEST_F(NetRequest, BadRequestsAreRefusedBeforeAnythingIsSent) {
    int before = requestsSeen();
    json missingUrl = errorReply(errors::CE_RT_NATRTER, "url");
    json invalidHeaders = errorReply(errors::CE_NW_HTTPERR, "Invalid headers");
    struct Case {
        json data;
        json expected;
    } cases[] = {
        {json::object(), missingUrl},
        {{{"url", nullptr}}, missingUrl},
        {{{"url", "ftp://127.0.0.1/x"}}, missingUrl},
        {{{"url", "HTTP://127.0.0.1/x"}}, missingUrl},
        {{{"url", "127.0.0.1/echo"}}, missingUrl},
        {{{"url", "http://"}}, missingUrl},
        {{{"url", "http:///echo"}}, missingUrl},
        {{{"url", http_ + "/echo\r\nX-Injected: 1"}}, missingUrl},
        {{{"url", "http://127.0.0.1\r\nX-Injected: 1/echo"}}, missingUrl},
        // Header injection: a line break in a value or name, a name that is no token.
        {{{"url", http_ + "/echo"}, {"headers", {{"X-A", "1\r\nX-Injected: 2"}}}}, invalidHeaders},
        {{{"url", http_ + "/echo"}, {"headers", {{"X-A", "1\nX-Injected: 2"}}}}, invalidHeaders},
        {{{"url", http_ + "/echo"}, {"headers", {{"X-A\r\nX-Injected", "2"}}}}, invalidHeaders},
        {{{"url", http_ + "/echo"}, {"headers", {{"X A", "2"}}}}, invalidHeaders},
        {{{"url", http_ + "/echo"}, {"headers", {{"", "2"}}}}, invalidHeaders},
        {{{"url", http_ + "/echo"},
          {"method", "POST"},
          {"body", "x"},
          {"contentType", "a\r\nb: c"}},
         invalidHeaders},
        // Methods are upper case.
        {{{"url", http_ + "/echo"}, {"method", "get"}},
         errorReply(errors::CE_NW_HTTPERR, "Unknown")},
        {{{"url", http_ + "/echo"}, {"method", "TRACE"}},
         errorReply(errors::CE_NW_HTTPERR, "Unknown")},
        // Members of the wrong type.
        {{{"url", 5}}, errorReply(errors::CE_RT_NATRTER)},
        {{{"url", http_}, {"timeout", "1000"}}, errorReply(errors::CE_RT_NATRTER)},
        {{{"url", http_}, {"body", 5}}, errorReply(errors::CE_RT_NATRTER)},
        {{{"url", http_}, {"method", 1}}, errorReply(errors::CE_RT_NATRTER)},
        {{{"url", http_}, {"contentType", false}}, errorReply(errors::CE_RT_NATRTER)},
        {{{"url", http_}, {"allowRedirects", "yes"}}, errorReply(errors::CE_RT_NATRTER)},
        {{{"url", http_}, {"keepAlive", 1}}, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request(c.data), c.expected) << c.data.dump();
    }
    EXPECT_EQ(requestsSeen(), before) << "a refused request reached the server";
}

TEST_F(NetRequest, FailedConnectionsAndTimeOutsAreErrors) {
    // A port with a socket bound but not listening refuses connections.
    int closed = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(request({{"url", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))}}),
              errorReply(errors::CE_NW_HTTPERR, "Could not establish connection"));
    ::close(closed);

    // A response that never ends, and a server that never answers: the time-out holds. A
    // following call is served as usual.
    json timedOut = errorReply(errors::CE_NW_HTTPERR, "Read timeout");
    EXPECT_EQ(request({{"url", http_ + "/never"}, {"timeout", 300}}), timedOut);
    EXPECT_EQ(request({{"url", http_ + "/silent"}, {"timeout", 200}}), timedOut);
    EXPECT_EQ(request({{"url", http_ + "/chain/2"},
                       {"allowRedirects", true},
                       {"timeout", 5000}})["returnValue"]["body"],
              "arrived");
    // The longest time-out is no limit at all, not one already over.
    EXPECT_EQ(request({{"url", http_ + "/chain/2"},
                       {"allowRedirects", true},
                       {"timeout", std::numeric_limits<int64_t>::max()}})["returnValue"]["body"],
              "arrived");
}

TEST_F(NetRequest, CertificatesAreVerifiedAgainstTheSystemsAuthorities) {
    // The test's authority is not trusted by the system: refused, whatever the request says.
    for (json extra : {json::object(), json{{"verify", false}, {"rejectUnauthorized", false}}}) {
        extra["url"] = https_ + "/echo";
        json refused = request(extra);
        ASSERT_TRUE(refused.contains("error")) << refused;
        EXPECT_EQ(refused["error"]["code"], "CE_NW_SSLVERI");
        EXPECT_EQ(refused["error"]["message"],
                  "SSL server verification failed for 20 (unable to get local issuer certificate)");
    }
    // Trusted through the system's own setting, the same server answers.
    ::setenv("SSL_CERT_FILE", pki_->caFile().c_str(), 1);
    json trusted = request({{"url", https_ + "/echo"}});
    EXPECT_EQ(echoed(trusted)["method"], "GET");
    // ...but not under a name its certificate does not carry.
    json otherName = request({{"url", "https://127.0.0.1:" + std::to_string(httpsPort_)}});
    EXPECT_EQ(otherName, errorReply(errors::CE_NW_SSLHOST, "62 (hostname mismatch)"));
    // A redirect to HTTPS is verified as well.
    json redirected =
        request({{"url", http_ + "/redirect?to=" + https_ + "/echo"}, {"allowRedirects", true}});
    EXPECT_EQ(echoed(redirected)["url"], "/echo");
    ::unsetenv("SSL_CERT_FILE");
    json untrusted =
        request({{"url", http_ + "/redirect?to=" + https_ + "/echo"}, {"allowRedirects", true}});
    EXPECT_EQ(untrusted["error"]["code"], "CE_NW_SSLVERI");
    // A server that speaks no TLS at all.
    json plain = request({{"url", "https://127.0.0.1:" + std::to_string(httpPort_)}});
    EXPECT_EQ(plain["error"]["code"], "CE_NW_SSLCONN") << plain;
}

TEST_F(NetRequest, HundredMegabytesTravelBothWays) {
    constexpr size_t size = 100u << 20;
    json down = request({{"url", http_ + "/bytes?size=" + std::to_string(size)}});
    ASSERT_EQ(down["success"], true);
    const std::string& body = down["returnValue"]["body"].get_ref<const std::string&>();
    ASSERT_EQ(body.size(), size);
    EXPECT_EQ(body.compare(0, 26, "abcdefghijklmnopqrstuvwxyz"), 0);
    EXPECT_EQ(body[size - 1], 'a' + (size - 1) % 26);
    // One byte more than a reply carries is an error, not a memory that grows with the answer.
    json larger = request({{"url", http_ + "/bytes?size=" + std::to_string(size + 1)}});
    EXPECT_EQ(larger,
              kit::failure(errors::CE_NW_HTTPERR,
                           "The answer is larger than 100 MiB, more than a reply can carry"));

    json up =
        request({{"url", http_ + "/echo"}, {"method", "POST"}, {"body", std::string(size, 'u')}});
    EXPECT_EQ(echoed(up)["bodyLength"], size);
}

} // namespace
