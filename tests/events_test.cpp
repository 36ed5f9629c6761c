// Events reach the right clients through a real server.
#include "api/extensions/extensions.h"
#include "core/errors.h"
#include "core/event_dispatch.h"
#include "server/corserver.h"
#include "support/server_fixture.h"

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

using testing_support::kWindowApi;

class Events : public testing_support::ServerTest {};

TEST_F(Events, PayloadHasExactlyEventAndData) {
    EXPECT_EQ(events::__makeEventPayload("windowFocus", nullptr),
              json({{"event", "windowFocus"}, {"data", nullptr}}));
    EXPECT_EQ(events::__makeEventPayload("x", {{"a", 1}}).dump(),
              R"({"data":{"a":1},"event":"x"})");
}

TEST_F(Events, BroadcastReachesEveryClientIncludingTheCaller) {
    start(kWindowApi);
    extensions::loadOne("js.events.one");
    auto caller = connectApp();
    auto other = connectApp();
    auto extension = connectExtension("js.events.one");
    for (const json& data : {json(nullptr), json::array({1, "two"}), json("text")}) {
        caller->send(request("b", "events.broadcast", {{"event", "hello"}, {"data", data}}));
        for (auto* client : {caller.get(), other.get(), extension.get()}) {
            auto message =
                client->nextMatching([](const json& m) { return m.value("event", "") == "hello"; });
            ASSERT_TRUE(message);
            EXPECT_EQ(message->json(), json({{"data", data}, {"event", "hello"}}));
        }
        // The caller hears its own event before the reply.
        auto reply = replyTo(*caller, "b");
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["data"], json({{"success", true}}));
    }
    // Without `data`, the event carries null.
    EXPECT_EQ(call(*caller, "events.broadcast", {{"event", "bare"}}), json({{"success", true}}));
    EXPECT_EQ(other->nextEvent("bare"), json(nullptr));
}

TEST_F(Events, BroadcastWithoutAnEventNameSendsNothing) {
    start(kWindowApi);
    auto caller = connectApp();
    auto other = connectApp();
    json missing = {{"error", errors::makeMissingArgErrorPayload("event")}};
    EXPECT_EQ(call(*caller, "events.broadcast", {{"data", 1}}), missing);
    EXPECT_EQ(call(*caller, "events.broadcast", {{"event", nullptr}}), missing);
    EXPECT_EQ(call(*caller, "events.broadcast", nullptr), missing);
    EXPECT_EQ(call(*caller, "events.broadcast", {{"event", "after"}}), json({{"success", true}}));
    // The first application-defined event the other page sees is the one that was sent.
    auto first = other->nextMatching([](const json& m) {
        std::string name = m.value("event", "");
        return name.find("Connect") == std::string::npos;
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->json()["event"], "after");
}

TEST_F(Events, DispatchChoosesItsReceivers) {
    start(kWindowApi);
    extensions::loadOne("js.events.a");
    extensions::loadOne("js.events.b");
    auto page = connectApp();
    auto a = connectExtension("js.events.a");
    auto b = connectExtension("js.events.b");
    EXPECT_EQ(corserver::getConnectedExtensions(),
              (std::vector<std::string>{"js.events.a", "js.events.b"}));

    events::dispatchToAllApps("toApps", 1);
    events::dispatchToAllExtensions("toExtensions", 2);
    EXPECT_TRUE(events::dispatchToExtension("js.events.b", "toB", 3));
    EXPECT_FALSE(events::dispatchToExtension("js.events.missing", "toNobody", 4));
    events::dispatch("toAll", 5);

    // "toAll" is the last event sent, and one connection keeps the order of its messages.
    auto names = [](testing_support::WsClient& client) {
        std::vector<std::string> seen;
        while (auto message = client.next(10s)) {
            std::string name = message->json().value("event", "");
            if (name.rfind("to", 0) == 0) {
                seen.push_back(name);
            }
            if (name == "toAll") {
                break;
            }
        }
        return seen;
    };
    EXPECT_EQ(names(*page), (std::vector<std::string>{"toApps", "toAll"}));
    EXPECT_EQ(names(*a), (std::vector<std::string>{"toExtensions", "toAll"}));
    EXPECT_EQ(names(*b), (std::vector<std::string>{"toExtensions", "toB", "toAll"}));
}

TEST_F(Events, InvalidUtf8IsReplacedNotDropped) {
    start(kWindowApi);
    auto page = connectApp();
    events::dispatch("output", std::string("ok \xff\xfe end"));
    EXPECT_EQ(page->nextEvent("output"), json("ok \xEF\xBF\xBD\xEF\xBF\xBD end"));
}

TEST_F(Events, WithoutAServerNothingIsSent) {
    events::dispatch("nobody", 1);
    EXPECT_FALSE(events::dispatchToExtension("js.events.a", "nobody", 1));
    EXPECT_FALSE(corserver::isInitialized());
}

} // namespace
