// The application server and the native call protocol against real clients on loopback.
#include "api/extensions/extensions.h"
#include "api/os/processes.h"
#include "app/runtime.h"
#include "core/config/settings.h"
#include "core/errors.h"
#include "core/event_dispatch.h"
#include "core/system/mainthread.h"
#include "kit/authbasic.h"
#include "server/corserver.h"
#include "server/router.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/recording_program.h"
#include "support/server_fixture.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::httpExchange;
using testing_support::httpStatus;
using testing_support::maskedFrame;
using testing_support::RawSocket;
using testing_support::TakenPort;
using testing_support::WsClient;

namespace {

using testing_support::kCloudApi;
using testing_support::kWindowApi;

std::atomic<int> testMethodCalls{0};
std::atomic<bool> testMethodOnMainThread{false};

json recordingMainMethod(const json&) {
    ++testMethodCalls;
    testMethodOnMainThread = mainthread::isMainThread();
    return {{"success", true}, {"returnValue", "ran"}};
}

json error(errors::StatusCode code, const std::string& detail = "") {
    return {{"error", errors::makeErrorPayload(code, detail)}};
}

std::string upgradeRequest(const std::string& resource, const std::string& host,
                           const std::string& origin = "") {
    return "GET " + resource + " HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           (origin.empty() ? "" : "Origin: " + origin + "\r\n") +
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

std::string getRequest(const std::string& resource, const std::string& headers) {
    return "GET " + resource + " HTTP/1.1\r\n" + headers + "\r\n";
}

// The value of a response header, matched case-insensitively; "" when absent.
std::string header(const std::string& response, std::string name) {
    auto lower = [](std::string text) {
        for (auto& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };
    std::string head = lower(response.substr(0, response.find("\r\n\r\n")));
    std::string key = "\r\n" + lower(name) + ": ";
    size_t at = head.find(key);
    if (at == std::string::npos) {
        return "";
    }
    size_t begin = at + key.size();
    return response.substr(begin, response.find("\r\n", begin) - begin);
}

std::string body(const std::string& response) {
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

class Server : public testing_support::ServerTest {
protected:
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    // Waits for the reply to `id`, serving the main thread's queue meanwhile, as the window's
    // event loop or the idle loop does in the runtime.
    std::optional<json> replyServingMainThread(WsClient& client, const std::string& id) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto reply = replyTo(client, id, 5ms)) {
                return reply;
            }
            mainthread::serveFor(5ms);
        }
        return std::nullopt;
    }
};

TEST_F(Server, HandshakeAdmitsOnlyTokenHoldersAndLoadedExtensions) {
    start(kWindowApi);
    extensions::loadOne("js.test.admitted");
    std::string base = "ws://127.0.0.1:" + std::to_string(port);
    std::string connect = authbasic::getConnectTokenInternal();
    std::string changed = connect;
    changed[3] = changed[3] == 'a' ? 'b' : 'a';
    // The token travels in the address or as a subprotocol, which proxies do not log; the
    // answered subprotocol never carries it back when "corvane" is offered beside it.
    std::string inProtocol = "corvane, corvane.token." + connect;
    // A refusal is logged with the check that refused it, and never with the token.
    struct Case {
        std::string uri;
        std::string protocols;
        bool admitted;
        std::string logged; // admitted: the subprotocol answered
    } cases[] = {
        {base + "/", "", false, "it carries no connect token"},
        {base + "/", "corvane", false, "it carries no connect token"},
        {base + "/?connectToken=", "", false, "its connectToken is not this runtime's"},
        {base + "/?connectToken=" + changed, "", false, "its connectToken is not this runtime's"},
        {base + "/?connectToken=" + authbasic::getTokenInternal(), "", false,
         "its connectToken is not this runtime's (it is the part of CV_TOKEN after the \".\""},
        {base + "/?connectToken=" + connect.substr(0, 48), "", false,
         "its connectToken is not this runtime's"},
        {base + "/?binary=1", "corvane,corvane.token." + changed, false,
         "its subprotocol \"corvane.token.\" does not carry this runtime's connect token"},
        {base + "/", "corvane.token.", false, "its subprotocol \"corvane.token.\" does not"},
        {appUri(), "corvane, corvane.token." + changed, false, "its subprotocol"},
        {base + "/?connectToken=" + changed, inProtocol, false,
         "its connectToken is not this runtime's"},
        {appUri("&extensionId=js.test.notLoaded"), "", false,
         "the extension \"js.test.notLoaded\" is not loaded (enableExtensions, extensions)"},
        {appUri("&extensionId="), "", false, "the extension \"\" is not loaded"},
        {base + "/?extensionId=js.test.notLoaded", inProtocol, false,
         "the extension \"js.test.notLoaded\" is not loaded"},
        {appUri(), "", true, ""},
        {appUri(), "chat", true, ""},
        {"ws://localhost:" + std::to_string(port) + "/?connectToken=" + connect, "", true, ""},
        {base + "/some/page?x=1&connectToken=" + connect, "", true, ""},
        {extensionUri("js.test.admitted"), "", true, ""},
        {base + "/?binary=1", inProtocol, true, "corvane"},
        {base + "/", " corvane.token." + connect + " , corvane ", true, "corvane"},
        {base + "/", "corvane.token." + connect, true, "corvane.token." + connect},
        {appUri(), inProtocol, true, "corvane"},
        {base + "/?extensionId=js.test.admitted", inProtocol, true, "corvane"},
    };
    for (const auto& c : cases) {
        WsClient client;
        testing::internal::CaptureStdout();
        bool admitted = client.connect(c.uri, 10s, "", c.protocols);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(admitted, c.admitted) << c.uri << " " << c.protocols;
        if (!c.admitted) {
            EXPECT_EQ(client.handshakeStatus(), 403) << c.uri;
            EXPECT_NE(out.find("A WebSocket connection was refused (403): " + c.logged),
                      std::string::npos)
                << c.uri << " " << c.protocols << "\n"
                << out;
            EXPECT_EQ(out.find(connect.substr(0, 16)), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("was refused"), std::string::npos) << out;
            EXPECT_EQ(client.protocol(), c.logged) << c.uri << " " << c.protocols;
        }
    }
}

TEST_F(Server, HandshakeFromAForeignHostOrPageIsRefusedOutsideCloudMode) {
    for (const char* config : {kWindowApi, kCloudApi}) {
        start(config);
        bool cloud = settings::getMode() == settings::cloud;
        std::string p = std::to_string(port);
        std::string otherPort = std::to_string(port == 1 ? 2 : port - 1);
        std::string resource = "/?connectToken=" + authbasic::getConnectTokenInternal();
        struct Case {
            std::string host;
            std::string origin;
            bool local; // admitted outside cloud mode; cloud mode admits every one
        } cases[] = {
            {host(), "", true},
            {"localhost:" + p, "", true},
            {"127.0.0.1", "", true},
            {host(), "http://127.0.0.1:" + p, true},
            {host(), "http://localhost:" + p, true},
            {"localhost:" + p, "http://127.0.0.1:" + p, true},
            {"evil.example", "", false},
            {"evil.example:" + p, "", false},
            {"127.0.0.1.evil.example", "", false},
            {"127.0.0.1:" + otherPort, "", false},
            {host(), "http://evil.example", false},
            {host(), "http://127.0.0.1:" + otherPort, false},
            {host(), "https://127.0.0.1:" + p, false},
            {host(), "null", false},
        };
        for (const auto& c : cases) {
            RawSocket socket(port);
            socket.write(upgradeRequest(resource, c.host, c.origin));
            EXPECT_EQ(httpStatus(socket.readHead()), cloud || c.local ? 101 : 403)
                << config << " " << c.host << " " << c.origin;
        }
    }
}

// In browser and chrome modes a browser's page must be of the browser that came in through the
// application's launch: its handshake carries the session cookie. Programs (extensions, tools
// with the exported connection details) send no Origin and are admitted by the token alone.
TEST_F(Server, InBrowserModesAPagesHandshakeNeedsTheSessionCookie) {
    for (const char* mode : {"browser", "chrome", "window", "cloud"}) {
        SCOPED_TRACE(mode);
        start(std::string(R"({"enableNativeAPI": true, "defaultMode": ")") + mode + "\"}");
        bool browser = std::string(mode) == "browser" || std::string(mode) == "chrome";
        std::string origin = "http://127.0.0.1:" + std::to_string(port);
        std::string resource = "/?connectToken=" + authbasic::getConnectTokenInternal();
        std::string cookie = "corvane_session_" + std::to_string(port) + "=guess";
        if (browser) {
            auto cameIn = testing_support::httpGet(port, std::string(corserver::kLaunchPrefix) +
                                                             authbasic::getLaunchCode());
            ASSERT_TRUE(cameIn);
            std::string set = cameIn->header("Set-Cookie");
            cookie = set.substr(0, set.find(';'));
        }
        struct Case {
            std::string origin;
            std::string cookie;
            bool admitted;
        } cases[] = {
            {origin, "", !browser},
            {origin, "corvane_session_" + std::to_string(port) + "=guess", !browser},
            {origin, "corvane_session_1=" + cookie.substr(cookie.find('=') + 1), !browser},
            {origin, "a=b; " + cookie, true},
            {"", "", true},
        };
        for (const auto& c : cases) {
            std::string request = upgradeRequest(resource, host(), c.origin);
            if (!c.cookie.empty()) {
                request.insert(request.size() - 2, "Cookie: " + c.cookie + "\r\n");
            }
            RawSocket socket(port);
            testing::internal::CaptureStdout();
            socket.write(request);
            int status = httpStatus(socket.readHead());
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(status, c.admitted ? 101 : 403) << c.origin << " " << c.cookie;
            if (!c.admitted) {
                EXPECT_NE(out.find("did not come in through the application's launch"),
                          std::string::npos)
                    << out;
            }
        }
    }
}

TEST_F(Server, TheDevelopmentServersOriginIsAdmittedAndNoOther) {
    start(R"({"defaultMode": "window", "enableNativeAPI": true,
              "devUrl": "HTTP://LocalHost:5173/src/index.html"})");
    std::string resource = "/?connectToken=" + authbasic::getConnectTokenInternal();
    struct Case {
        std::string origin;
        bool admitted;
    } cases[] = {
        {"http://localhost:5173", true},  {"http://127.0.0.1:" + std::to_string(port), true},
        {"http://localhost:5174", false}, {"https://localhost:5173", false},
        {"http://127.0.0.1:5173", false}, {"http://localhost:5173.evil.example", false},
        {"http://evil.example", false},
    };
    for (const auto& c : cases) {
        RawSocket socket(port);
        socket.write(upgradeRequest(resource, host(), c.origin));
        EXPECT_EQ(httpStatus(socket.readHead()), c.admitted ? 101 : 403) << c.origin;
    }
}

TEST_F(Server, ConnectAndDisconnectEventsCarryTheCounts) {
    start(kWindowApi);
    extensions::loadOne("js.test.events");
    auto first = connectApp();
    // A new client is registered before the events go out, so it hears about itself.
    EXPECT_EQ(first->next()->json(), json({{"data", 1}, {"event", "appClientConnect"}}));
    EXPECT_EQ(first->next()->json(), json({{"data", 1}, {"event", "clientConnect"}}));

    // Plain HTTP and refused handshakes are no clients: they cause no event.
    EXPECT_EQ(httpStatus(httpExchange(
                  port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")),
              404);
    WsClient refused;
    EXPECT_FALSE(refused.connect(appUri("x")));

    auto extension = connectExtension("js.test.events");
    EXPECT_EQ(first->next()->json(),
              json({{"data", "js.test.events"}, {"event", "extClientConnect"}}));
    EXPECT_EQ(first->next()->json(), json({{"data", 2}, {"event", "clientConnect"}}));
    EXPECT_EQ(extension->nextEvent("extClientConnect"), json("js.test.events"));
    EXPECT_EQ(extension->nextEvent("clientConnect"), json(2));

    auto second = connectApp();
    EXPECT_EQ(first->nextEvent("appClientConnect"), json(2));
    EXPECT_EQ(first->nextEvent("clientConnect"), json(3));
    EXPECT_EQ(corserver::getConnectedExtensions(), std::vector<std::string>{"js.test.events"});

    second->close();
    EXPECT_EQ(first->next()->json(), json({{"data", 1}, {"event", "appClientDisconnect"}}));
    EXPECT_EQ(first->next()->json(), json({{"data", 2}, {"event", "clientDisconnect"}}));
    extension->close();
    EXPECT_EQ(first->nextEvent("extClientDisconnect"), json("js.test.events"));
    EXPECT_EQ(first->nextEvent("clientDisconnect"), json(1));
    EXPECT_TRUE(corserver::getConnectedExtensions().empty());
}

TEST_F(Server, ALaterExtensionConnectionTakesTheEntryAndEitherCloseRemovesIt) {
    start(kWindowApi);
    extensions::loadOne("js.test.twice");
    auto observer = connectApp();
    auto older = connectExtension("js.test.twice");
    auto newer = connectExtension("js.test.twice");
    EXPECT_EQ(observer->nextEvent("clientConnect"), json(1));
    EXPECT_EQ(observer->nextEvent("clientConnect"), json(2));
    EXPECT_EQ(observer->nextEvent("clientConnect"), json(2)) << "one entry per id";

    EXPECT_TRUE(events::dispatchToExtension("js.test.twice", "ping", 1));
    EXPECT_EQ(newer->nextEvent("ping", 2s), json(1));
    EXPECT_FALSE(older->nextEvent("ping", 200ms));

    older->close();
    EXPECT_EQ(observer->nextEvent("clientDisconnect"), json(1));
    EXPECT_FALSE(events::dispatchToExtension("js.test.twice", "ping", 2));
}

TEST_F(Server, RepliesAreSerialisedInKeyOrder) {
    start(kCloudApi);
    auto client = connectApp();
    client->send(request("z1", "no.such"));
    auto reply = client->nextMatching([](const json& m) { return m.contains("id"); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload,
              R"({"data":{"error":{"code":"CE_RT_NATNTIM","message":"no.such is not implemented )"
              R"(in the Corvanejs server"}},"id":"z1","method":"no.such"})");
    EXPECT_FALSE(reply->binary);
}

TEST_F(Server, UserInterfaceMethodsRunOnTheMainThread) {
    router::__addMethod(
        kit::Method("window.testMain", recordingMainMethod, kit::Thread::main).windowOnly());
    router::__addMethod("computer.testMain", recordingMainMethod, kit::Thread::main);
    for (const char* config : {kWindowApi, kCloudApi}) {
        start(config);
        auto client = connectApp();
        for (const char* method : {"window.testMain", "computer.testMain"}) {
            bool discarded =
                std::string(method) == "window.testMain" && settings::getMode() != settings::window;
            testMethodCalls = 0;
            testMethodOnMainThread = false;
            client->send(request(method, method));
            auto reply = replyServingMainThread(*client, method);
            ASSERT_TRUE(reply) << config << method;
            EXPECT_EQ(testMethodCalls, discarded ? 0 : 1) << config << method;
            if (!discarded) {
                EXPECT_TRUE(testMethodOnMainThread) << config << method;
                EXPECT_EQ((*reply)["data"]["returnValue"], "ran");
            }
        }
    }
}

std::atomic<bool> holdingCallReleased{false};
json holdingMethod(const json&) {
    for (int i = 0; i < 1000 && !holdingCallReleased; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return {{"success", true}};
}

// os.spawnProcess, held after the child has started until the test lets it answer: a call
// thread that the system set aside between the start and the answer.
std::atomic<bool> spawnAnswerReleased{false};
std::atomic<int> spawnedPid{-1};
json spawnThenHold(const json& input) {
    json answer = testing_support::callController("os.spawnProcess", input);
    spawnedPid = answer.value("returnValue", json::object()).value("pid", -1);
    for (int i = 0; i < 1000 && !spawnAnswerReleased; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return answer;
}

// A child's output reaches its page after the answer that names the child, however late that
// answer leaves: until the page has the child's id, it cannot tell whose output an event holds.
TEST_F(Server, AChildsOutputComesAfterTheAnswerThatNamesIt) {
    router::__addMethod("os.testSpawnThenHold", spawnThenHold, kit::Thread::server);
    start(kCloudApi);
    spawnAnswerReleased = false;
    spawnedPid = -1;
    auto client = connectApp();
    client->send(request("spawn", "os.testSpawnThenHold", {{"command", "printf a"}}));
    // The child has written and ended while its call is unanswered.
    ASSERT_TRUE(testing_support::waitUntil(
        [] { return spawnedPid > 0 && !testing_support::isRunning(spawnedPid); }, 10s));
    auto isChilds = [](const json& m) { return m.value("event", "") == "spawnedProcess"; };
    EXPECT_FALSE(client->waitQueued(isChilds, 500ms)) << "output before the answer";
    spawnAnswerReleased = true;
    std::vector<std::string> seen;
    while (seen.size() < 3) {
        auto message = client->nextMatching(
            [&](const json& m) { return m.value("id", "") == "spawn" || isChilds(m); }, 10s);
        ASSERT_TRUE(message) << seen.size() << " seen";
        json got = message->json();
        seen.push_back(got.contains("id") ? "answer"
                                          : got["data"]["action"].get<std::string>() + " " +
                                                got["data"]["data"].dump());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"answer", "stdOut \"a\"", "exit 0"}));
}

// A call that takes its time (a command, a request, standard input) holds the call thread only:
// files are served and clients connect meanwhile.
TEST_F(Server, FilesAndHandshakesAreServedWhileACallHoldsTheCallThread) {
    router::__addMethod("debug.testHold", holdingMethod, kit::Thread::server);
    start(kCloudApi);
    app.write("picture.txt", "served while a call waits");
    holdingCallReleased = false;
    auto client = connectApp();
    client->send(request("hold", "debug.testHold"));
    std::this_thread::sleep_for(100ms);
    std::string response = httpExchange(
        port, getRequest("/picture.txt", "Host: " + host() + "\r\nConnection: close\r\n"));
    EXPECT_EQ(httpStatus(response), 200);
    EXPECT_EQ(body(response), "served while a call waits");
    auto second = connectApp();
    EXPECT_TRUE(second);
    EXPECT_FALSE(replyTo(*client, "hold", 10ms)) << "the call was still held";
    holdingCallReleased = true;
    auto reply = replyTo(*client, "hold", 10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["data"]["success"], true);
}

// A quick method runs on the I/O thread as soon as its message is read, so it answers while
// another connection's call holds the call thread; on its own connection it still answers after
// the call in front of it.
TEST_F(Server, QuickCallsKeepTheirConnectionsOrderAndPassAHeldCallThread) {
    router::__addMethod("debug.testHold", holdingMethod, kit::Thread::server);
    start(kCloudApi);
    holdingCallReleased = false;
    auto holder = connectApp();
    auto other = connectApp();
    holder->send(request("hold", "debug.testHold"));
    holder->send(request("behind", "debug.log", {{"message", "behind the held call"}}));
    for (const char* method : {"debug.log", "app.getProcessId", "filesystem.getPathParts"}) {
        other->send(request(method, method, {{"message", "m"}, {"path", "/a/b.txt"}}));
        auto reply = replyTo(*other, method, 5s);
        ASSERT_TRUE(reply) << method;
        EXPECT_EQ((*reply)["data"]["success"], true) << method;
    }
    EXPECT_FALSE(holdingCallReleased) << "the quick calls answered while the call was held";
    holdingCallReleased = true;
    auto first = holder->nextMatching([](const json& m) { return m.contains("id"); }, 10s);
    auto second = holder->nextMatching([](const json& m) { return m.contains("id"); }, 10s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->json()["id"], "hold");
    EXPECT_EQ(second->json()["id"], "behind");
    EXPECT_EQ(second->json()["data"]["success"], true);
}

TEST_F(Server, AnExtensionGetsTheFrameTypeOfItsFirstMessage) {
    start(kWindowApi);
    extensions::loadOne("js.test.binary");
    extensions::loadOne("js.test.text");
    auto page = connectApp();
    auto binary = connectExtension("js.test.binary");
    auto text = connectExtension("js.test.text");

    binary->send(request("b1", "no.such"), true);
    auto reply = binary->nextMatching([](const json& m) { return m.contains("id"); });
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->binary);
    // A later text request does not change the choice.
    binary->send(request("b2", "no.such"));
    reply = binary->nextMatching([](const json& m) { return m.contains("id"); });
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->binary);

    text->send(request("t1", "no.such"));
    ASSERT_TRUE(replyTo(*text, "t1"));
    page->send(request("p1", "no.such"), true);
    ASSERT_TRUE(replyTo(*page, "p1"));

    events::dispatch("framed", 1);
    auto isFramed = [](const json& m) { return m.value("event", "") == "framed"; };
    auto atBinary = binary->nextMatching(isFramed);
    auto atText = text->nextMatching(isFramed);
    auto atPage = page->nextMatching(isFramed);
    ASSERT_TRUE(atBinary && atText && atPage);
    EXPECT_TRUE(atBinary->binary);
    EXPECT_FALSE(atText->binary);
    EXPECT_FALSE(atPage->binary) << "application clients always get text";
}

TEST_F(Server, MalformedPayloadsGetNoReplyAndOneLogLineEach) {
    start(kCloudApi);
    auto client = connectApp();
    while (client->next(200ms)) {
    }
    std::string deep = std::string(1001, '[') + std::string(1001, ']');
    std::string goodToken = token();
    std::vector<std::string> payloads = {
        "not json",
        "",
        "{\"id\": \"a\", \"method\": \"no.such\", \"accessToken\": \"t\"",
        "{\"id\": \"a\", /* no comments */ \"method\": \"no.such\", \"accessToken\": \"t\"}",
        "[\"a\", \"no.such\", \"t\"]",
        "\"text\"",
        "42",
        "null",
        "{}",
        R"({"method": "no.such", "accessToken": "t"})",
        R"({"id": 1, "method": "no.such", "accessToken": "t"})",
        R"({"id": "a", "method": null, "accessToken": "t"})",
        R"({"id": "a", "method": ["no.such"], "accessToken": "t"})",
        R"({"id": "a", "method": "no.such"})",
        R"({"id": "a", "method": "no.such", "accessToken": false})",
        R"({"id": "a", "method": "events.broadcast", "accessToken": ")" + goodToken +
            R"(", "data": {"event": "deep", "data": )" + deep + "}}",
        std::string("\xff\xfe{"),
    };
    testing::internal::CaptureStdout();
    int number = 0;
    for (const auto& payload : payloads) {
        client->send(payload, number % 2 == 1 || payload[0] == '\xff');
        // Requests are handled one after another, so the probe's reply comes first if the bad
        // payload got none.
        std::string probe = "probe-" + std::to_string(++number);
        client->send(request(probe, "no.such"));
        auto first = client->next();
        ASSERT_TRUE(first) << payload;
        EXPECT_EQ(first->json().value("id", ""), probe) << payload;
    }
    std::string log = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = log.find("CE_SR_UNBPARS: Unable to parse native call payload");
         at != std::string::npos; at = log.find("CE_SR_UNBPARS", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, payloads.size()) << log;
}

TEST_F(Server, DataOfAnyTypeIsAnswered) {
    start(kCloudApi);
    auto client = connectApp();
    json missingMessage = {{"error", errors::makeMissingArgErrorPayload("message")}};
    for (const json& data : {json(5), json("text"), json::array({1, 2}), json(true), json(nullptr),
                             json::object(), json(1.5)}) {
        EXPECT_EQ(call(*client, "debug.log", data), missingMessage) << data;
    }
    // The deepest nesting accepted still travels through a handler and back.
    json deep = json::array();
    for (int i = 0; i < 997; ++i) {
        deep = json::array({deep});
    }
    client->send(request("deep", "events.broadcast", {{"event", "deep"}, {"data", deep}}));
    EXPECT_EQ(client->nextEvent("deep"), deep);
    auto reply = replyTo(*client, "deep");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["data"], json({{"success", true}}));
}

TEST_F(Server, ABurstOfTenThousandRequestsIsAnsweredInOrder) {
    start(kCloudApi);
    auto client = connectApp();
    constexpr int kCount = 10000;
    for (int i = 0; i < kCount; ++i) {
        client->send(
            request(std::to_string(i), "events.broadcast", {{"event", "burst"}, {"data", i}}));
    }
    int replies = 0;
    int events = 0;
    while (replies < kCount) {
        auto message = client->next();
        ASSERT_TRUE(message) << "after " << replies << " replies";
        json m = message->json();
        if (m.contains("id")) {
            ASSERT_EQ(m["id"], std::to_string(replies));
            ASSERT_EQ(m["data"], json({{"success", true}}));
            ++replies;
        } else if (m["event"] == "burst") {
            // Events a method emits leave before its reply.
            ASSERT_EQ(m["data"], replies);
            ++events;
        }
    }
    EXPECT_EQ(events, kCount);
}

TEST_F(Server, ClientsThatVanishMidReplyLeaveNoEntryBehind) {
    start(kWindowApi);
    extensions::loadOne("js.test.vanish");
    auto observer = connectApp();
    ASSERT_EQ(observer->nextEvent("clientConnect"), json(1));
    std::string big(4 << 20, 'x');
    std::string connect = "/?connectToken=" + authbasic::getConnectTokenInternal();
    for (int round = 0; round < 6; ++round) {
        bool extension = round % 3 == 2;
        RawSocket socket(port);
        socket.write(
            upgradeRequest(connect + (extension ? "&extensionId=js.test.vanish" : ""), host()));
        ASSERT_EQ(httpStatus(socket.readHead()), 101);
        ASSERT_EQ(observer->nextEvent("clientConnect"), json(2));
        if (round % 3 != 1) {
            // A request whose event and reply are several megabytes, then a reset.
            socket.write(
                maskedFrame(request("big", "events.broadcast", {{"event", "big"}, {"data", big}})));
        }
        socket.abort();
        ASSERT_EQ(observer->nextEvent("clientDisconnect"), json(1)) << "round " << round;
    }
    EXPECT_EQ(call(*observer, "no.such"), error(errors::CE_RT_NATNTIM, "no.such"));
    auto fresh = connectApp();
    EXPECT_EQ(fresh->nextEvent("appClientConnect"), json(2));
}

TEST_F(Server, EventsFromManyThreadsWhileClientsComeAndGo) {
    start(kWindowApi);
    extensions::loadOne("js.test.churn");
    auto observer = connectApp();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 1500;
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([t, &go] {
            while (!go) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kPerThread; ++i) {
                switch (i % 3) {
                case 0:
                    events::dispatch("churn", {{"thread", t}, {"seq", i}});
                    break;
                case 1:
                    events::dispatchToAllApps("churn", {{"thread", t}, {"seq", i}});
                    break;
                default:
                    events::dispatchToAllApps("churn", {{"thread", t}, {"seq", i}});
                    events::dispatchToAllExtensions("churnExt", i);
                    events::dispatchToExtension("js.test.churn", "churnExt", i);
                    break;
                }
            }
        });
    }
    go = true;
    for (int round = 0; round < 12; ++round) {
        auto client = round % 2 ? connectExtension("js.test.churn") : connectApp();
        if (round % 3 == 0) {
            client->send(request("r", "events.broadcast", {{"event", "fromClient"}}));
        }
        client->close();
    }
    for (auto& sender : senders) {
        sender.join();
    }
    std::vector<int> lastSeq(kThreads, -1);
    int received = 0;
    while (received < kThreads * kPerThread) {
        auto message =
            observer->nextMatching([](const json& m) { return m.value("event", "") == "churn"; });
        ASSERT_TRUE(message) << "after " << received << " events";
        json data = message->json()["data"];
        int thread = data["thread"];
        int seq = data["seq"];
        EXPECT_GT(seq, lastSeq[thread]) << "events of one thread keep their order";
        lastSeq[thread] = seq;
        ++received;
    }
    EXPECT_EQ(call(*observer, "no.such"), error(errors::CE_RT_NATNTIM, "no.such"));
}

TEST_F(Server, MessagesLargerThanTheLibraryDefaultAreAccepted) {
    start(kCloudApi);
    auto client = connectApp();
    // Larger than the 32,000,000 bytes WebSocket libraries often take by default. The message
    // is not JSON, so it costs no parsing: it is logged and the connection goes on.
    client->send(std::string(33u * 1000u * 1000u, 'x'), true);
    EXPECT_EQ(call(*client, "no.such"), error(errors::CE_RT_NATNTIM, "no.such"));
    EXPECT_FALSE(client->isClosed());
}

TEST_F(Server, AMessageOverTheLimitClosesItsConnectionOnly) {
    start(kCloudApi);
    auto client = connectApp();
    auto other = connectApp();
    client->send(std::string(corserver::kMaxMessageSize + 1, 'x'), true);
    EXPECT_TRUE(testing_support::waitUntil([&] { return client->isClosed(); }, 20s));
    EXPECT_EQ(client->closeCode(), 1009); // message too big
    EXPECT_EQ(call(*other, "no.such"), error(errors::CE_RT_NATNTIM, "no.such"));
}

TEST_F(Server, PlainHttpAnswersOnlyLoopbackNamesOutsideCloudMode) {
    for (const char* config : {kWindowApi, kCloudApi}) {
        start(config);
        bool cloud = settings::getMode() == settings::cloud;
        std::string p = std::to_string(port);
        struct Case {
            std::string hostHeader;
            bool local;
        } cases[] = {
            {"Host: 127.0.0.1:" + p + "\r\n", true},
            {"Host: 127.0.0.1\r\n", true},
            {"Host: localhost:" + p + "\r\n", true},
            {"Host: localhost\r\n", true},
            {"Host: evil.example\r\n", false},
            {"Host: evil.example:" + p + "\r\n", false},
            {"Host: localhost.evil.example:" + p + "\r\n", false},
            {"Host: 127.0.0.1:" + std::to_string(port == 1 ? 2 : 1) + "\r\n", false},
            {"Host: 127.0.0.1:\r\n", false},
        };
        for (const auto& c : cases) {
            std::string response = httpExchange(port, getRequest("/index.html", c.hostHeader));
            if (c.local || cloud) {
                EXPECT_EQ(httpStatus(response), 404) << config << c.hostHeader;
            } else {
                EXPECT_EQ(httpStatus(response), 403) << config << c.hostHeader;
                EXPECT_EQ(body(response), "") << c.hostHeader;
            }
        }
    }
}

TEST_F(Server, ConfiguredHeadersWinOverTheAssetServersHeaders) {
    start(R"({"defaultMode": "window", "serverHeaders": {"Content-Type": "text/x-custom",
              "X-Frame-Options": "DENY", "X-Not-Text": 5, "Connection": "keep-alive",
              "Content-Length": "5", "X-Split": "a\r\nX-Injected: 1"}})");
    std::string response =
        httpExchange(port, getRequest("/", "Host: " + host() + "\r\nConnection: close\r\n"));
    EXPECT_EQ(httpStatus(response), 404);
    EXPECT_EQ(header(response, "Content-Type"), "text/x-custom");
    EXPECT_EQ(header(response, "X-Frame-Options"), "DENY");
    EXPECT_EQ(header(response, "X-Not-Text"), "");
    EXPECT_EQ(header(response, "X-Injected"), "");
    // The framing is the server's, whatever is configured: the length of "404 Not Found\n".
    EXPECT_EQ(header(response, "Connection"), "close");
    EXPECT_EQ(header(response, "Content-Length"), "14");

    start(R"({"defaultMode": "window"})");
    response = httpExchange(port, getRequest("/", "Host: " + host() + "\r\n"));
    EXPECT_EQ(header(response, "Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(Server, ConnectionsStayOpenUnlessTheClientAsksToClose) {
    start(kWindowApi);
    app.write("a.txt", "a");
    for (const std::string& hostHeader : {host(), std::string("evil.example")}) {
        testing_support::HttpConnection connection(port);
        for (const char* target : {"/a.txt", "/missing.txt", "/a.txt"}) {
            connection.write(getRequest(target, "Host: " + hostHeader + "\r\n"));
            auto reply = connection.read();
            ASSERT_TRUE(reply) << hostHeader << target;
            EXPECT_EQ(reply->header("Connection"), "") << hostHeader << target;
        }
        connection.write(getRequest("/a.txt", "Host: " + hostHeader + "\r\nConnection: close\r\n"));
        auto last = connection.read();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->header("Connection"), "close");
        EXPECT_TRUE(connection.waitClosed());
    }
}

TEST_F(Server, PipelinedRequestsAreAnsweredInOrder) {
    start(kWindowApi);
    app.write("a.txt", "a");
    app.write("b.txt", "bb");
    std::string h = "Host: " + host() + "\r\n";
    testing_support::HttpConnection connection(port);
    connection.write("GET /a.txt HTTP/1.1\r\n" + h + "\r\nHEAD /b.txt HTTP/1.1\r\n" + h +
                     "\r\nGET /missing.txt HTTP/1.1\r\n" + h + "\r\nGET /b.txt HTTP/1.1\r\n" + h +
                     "\r\n");
    auto first = connection.read();
    auto second = connection.read(true);
    auto third = connection.read();
    auto fourth = connection.read();
    ASSERT_TRUE(first && second && third && fourth);
    EXPECT_EQ(first->body, "a");
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->header("Content-Length"), "2");
    EXPECT_EQ(third->status, 404);
    EXPECT_EQ(fourth->body, "bb");
}

TEST_F(Server, KeepAliveFollowsTheVersionAndItsLimits) {
    start(kWindowApi);
    app.write("a.txt", "a");
    std::string h = "Host: " + host() + "\r\n";
    // HTTP/1.0 closes unless the client asks to keep the connection.
    {
        testing_support::HttpConnection connection(port);
        connection.write("GET /a.txt HTTP/1.0\r\n" + h + "\r\n");
        auto reply = connection.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header("Connection"), "close");
        EXPECT_TRUE(connection.waitClosed());
    }
    {
        testing_support::HttpConnection connection(port);
        for (int i = 0; i < 2; ++i) {
            connection.write("GET /a.txt HTTP/1.0\r\n" + h + "Connection: keep-alive\r\n\r\n");
            auto reply = connection.read();
            ASSERT_TRUE(reply) << i;
            EXPECT_EQ(reply->header("Connection"), "keep-alive");
        }
    }

    corserver::Limits limits;
    limits.requestsPerConnection = 3;
    limits.keepAlive = 200ms;
    limits.header = 200ms;
    corserver::__setLimits(limits);
    // The last request a connection may carry is told so.
    {
        testing_support::HttpConnection connection(port);
        for (int i = 1; i <= 3; ++i) {
            connection.write("GET /a.txt HTTP/1.1\r\n" + h + "\r\n");
            auto reply = connection.read();
            ASSERT_TRUE(reply) << i;
            EXPECT_EQ(reply->header("Connection"), i < 3 ? "" : "close") << i;
        }
        EXPECT_TRUE(connection.waitClosed());
    }
    // An idle connection, and one whose request does not arrive whole, are closed; so is one
    // whose second request starts but does not finish.
    for (std::string sent : {"GET /a.txt HTTP/1.1\r\n" + h + "\r\n", std::string(""),
                             std::string("GET /a.txt HTTP/1.1\r\nHo"),
                             "GET /a.txt HTTP/1.1\r\n" + h + "\r\nGET /a.txt HTTP/1.1\r\n"}) {
        testing_support::HttpConnection connection(port);
        connection.write(sent);
        if (sent.find("\r\n\r\n") != std::string::npos) {
            ASSERT_TRUE(connection.read());
        }
        EXPECT_TRUE(connection.waitClosed(5s)) << sent;
    }
}

// A peer that vanished (it reads nothing and answers no ping) is pinged, then closed once the
// idle limit has passed; a client that answers pings stays, and so does one whose call runs for
// longer than the limit, which waits for the runtime rather than having vanished.
TEST_F(Server, AVanishedPeerIsClosedButNotAClientThatWaitsForItsCall) {
    router::__addMethod("debug.testHold", holdingMethod, kit::Thread::server);
    start(kCloudApi);
    corserver::Limits limits;
    limits.webSocketIdle = 400ms;
    corserver::__setLimits(limits);
    holdingCallReleased = false;
    auto observer = connectApp();
    auto waiting = connectApp();
    ASSERT_EQ(observer->nextEvent("clientConnect"), json(1));
    ASSERT_EQ(observer->nextEvent("clientConnect"), json(2));
    waiting->send(request("hold", "debug.testHold"));
    RawSocket silent(port);
    silent.write(upgradeRequest("/?connectToken=" + authbasic::getConnectTokenInternal(), host()));
    ASSERT_EQ(httpStatus(silent.readHead()), 101);
    ASSERT_EQ(observer->nextEvent("clientConnect"), json(3));

    auto start = std::chrono::steady_clock::now();
    std::string received = silent.readAll(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "the silent peer was not closed";
    EXPECT_NE(received.find(std::string("\x89\x00", 2)), std::string::npos) << "no ping came";
    EXPECT_EQ(observer->nextEvent("clientDisconnect"), json(2));

    // Three limits later the call still holds; its client is still there, and gets its reply.
    std::this_thread::sleep_for(3 * limits.webSocketIdle);
    holdingCallReleased = true;
    auto reply = replyTo(*waiting, "hold", 10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["data"]["success"], true);
    EXPECT_EQ(call(*observer, "no.such"), error(errors::CE_RT_NATNTIM, "no.such"));
}

TEST_F(Server, AClientThatStopsReadingIsDisconnectedAndNoOtherIsAffected) {
    start(kCloudApi);
    corserver::Limits limits;
    limits.sendBacklog = 1 << 20;
    corserver::__setLimits(limits);
    auto observer = connectApp();
    RawSocket stalled(port);
    stalled.write(upgradeRequest("/?connectToken=" + authbasic::getConnectTokenInternal(), host()));
    ASSERT_EQ(httpStatus(stalled.readHead()), 101);
    ASSERT_EQ(observer->nextEvent("clientConnect"), json(1));
    ASSERT_EQ(observer->nextEvent("clientConnect"), json(2));

    // Each event waits until the reading client has it, so that only the other one falls
    // behind.
    testing::internal::CaptureStdout();
    std::string chunk(256 * 1024, 'e');
    constexpr int kEvents = 64; // 16 MiB: more than the socket buffers hold
    int received = 0;
    json disconnected;
    for (int i = 0; i < kEvents; ++i) {
        events::dispatchToAllApps("flood", {{"seq", i}, {"bulk", chunk}});
        while (auto message = observer->next()) {
            json m = message->json();
            if (m["event"] == "appClientDisconnect") {
                disconnected = m["data"];
            } else if (m["event"] == "flood") {
                received += m["data"]["seq"] == i;
                break;
            }
        }
    }
    if (disconnected.is_null()) {
        disconnected = observer->nextEvent("appClientDisconnect").value_or(nullptr);
    }
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(received, kEvents) << "the reading client got every event, in order";
    EXPECT_EQ(disconnected, json(1));
    EXPECT_NE(log.find("A WebSocket client has stopped reading"), std::string::npos) << log;
}

TEST_F(Server, RangeHeadersGiveTheReadWindow) {
    struct Case {
        std::string range;
        int64_t pos;
        int64_t size;
    } cases[] = {
        {"", -1, -1},
        {"bytes=0-99", 0, 100},
        {"bytes=10-19", 10, 10},
        {"bytes=100-", 100, -1},
        {"bytes=50-10", -1, -1},
        {"bytes=3-1", -1, -1},
        {"bytes=5-5", 5, 1},
        {"bytes=abc", -1, -1},
        {"bytes=-100", -1, -1},
        {"bytes=0-1,5-9", -1, -1},
        {"Bytes=0-1", -1, -1},
        {"bytes= 0-1", -1, -1},
        {"bytes=0-1 ", -1, -1},
        {"bytes=9223372036854775807-", INT64_MAX, -1},
        {"bytes=0-9223372036854775806", 0, INT64_MAX},
        {"bytes=0-9223372036854775807", 0, -1},
        {"bytes=9223372036854775808-", -1, -1},
        {"bytes=0-99999999999999999999999", -1, -1},
        {"bytes=" + std::string(5000, '9') + "-", -1, -1},
    };
    for (const auto& c : cases) {
        auto window = corserver::__getFileReaderOptionsFromHeaders(c.range);
        EXPECT_EQ(window.pos, c.pos) << c.range;
        EXPECT_EQ(window.size, c.size) << c.range;
    }
}

TEST_F(Server, HugeRangeValuesDoNotHurtTheServer) {
    start(kWindowApi);
    for (std::string range :
         {std::string("bytes=99999999999999999999999999-1"), "bytes=0-" + std::string(4000, '9'),
          "bytes=" + std::string(4000, '1') + "-"}) {
        std::string response = httpExchange(
            port, getRequest("/a.txt", "Host: " + host() + "\r\nRange: " + range + "\r\n"));
        EXPECT_EQ(httpStatus(response), 404) << range;
    }
    auto client = connectApp();
    EXPECT_EQ(call(*client, "no.such"), error(errors::CE_RT_NATNTIM, "no.such"));
}

TEST_F(Server, QueryParametersAreReadAsTheHandshakeReadsThem) {
    EXPECT_TRUE(corserver::__isExtensionEndpoint("/?extensionId=js.a"));
    EXPECT_FALSE(corserver::__isExtensionEndpoint("/?extension=js.a"));
    EXPECT_FALSE(corserver::__isExtensionEndpoint("/?extensionId=js.a\n"));
    EXPECT_EQ(corserver::__getExtensionIdFromUrl("/?connectToken=ab-c_1&extensionId=js.a-b_c&x"),
              "js.a-b_c");
    EXPECT_EQ(corserver::__getConnectTokenFromUrl("/?connectToken=&connectToken=second"), "second");
    EXPECT_EQ(corserver::__getConnectTokenFromUrl("/?connectToken=a%20b"), "a");
    EXPECT_EQ(corserver::__getConnectTokenFromUrl("/?other=1"), "");
}

TEST_F(Server, PortZeroIsReplacedByTheBoundPort) {
    start(R"({"defaultMode": "window"})");
    EXPECT_GT(port, 0);
    EXPECT_EQ(navigationUrl, "http://127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(corserver::isInitialized());
    int chosen = port;

    runtime::__reset();
    struct Case {
        std::string url;
        std::string expected;
    } cases[] = {
        {R"("url": "/resources/index.html",)",
         "http://127.0.0.1:" + std::to_string(chosen) + "/resources/index.html"},
        {R"("url": "https://example.org/app",)", "https://example.org/app"},
        {"", "http://127.0.0.1:" + std::to_string(chosen)},
    };
    for (const auto& c : cases) {
        start(R"({"defaultMode": "window", )" + c.url + R"( "port": )" + std::to_string(chosen) +
              "}");
        EXPECT_EQ(port, chosen);
        EXPECT_EQ(navigationUrl, c.expected);
    }
}

TEST_F(Server, AnOccupiedOrImpossiblePortFailsInit) {
    TakenPort taken;
    for (std::string port :
         {std::to_string(taken.port()), std::string("70000"), std::string("-1")}) {
        app.write("corvane.config.json", R"({"defaultMode": "window", "port": )" + port + "}");
        ASSERT_TRUE(testing_support::loadSettings(app.str()));
        EXPECT_THROW(corserver::init(), corserver::Error) << port;
        EXPECT_FALSE(corserver::isInitialized());
        EXPECT_EQ(settings::getOptionForCurrentMode("port"), std::stoi(port));
    }
}

TEST_F(Server, BrowserModeEndsAfterTheLastPageLeavesButNotOnAReload) {
    std::atomic<int> exits{0};
    corserver::__setIdleExit(300ms, [&] { ++exits; });
    start(R"({"defaultMode": "browser"})");
    auto page = connectApp();
    page->close();
    auto reloaded = connectApp();
    // The idle check of the first close finds the reloaded page and lets the runtime live.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(exits, 0);
    reloaded->close();
    for (int i = 0; i < 100 && exits == 0; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(exits, 1);
    corserver::__setIdleExit(10s, nullptr);
}

TEST_F(Server, StopEndsAcceptingButKeepsOpenConnections) {
    start(kWindowApi);
    auto client = connectApp();
    corserver::stop();
    EXPECT_THROW(corserver::stop(), corserver::Error);
    EXPECT_EQ(call(*client, "no.such"), error(errors::CE_RT_NATNTIM, "no.such"));
    WsClient late;
    EXPECT_FALSE(late.connect(appUri(), 3s));
}

} // namespace
