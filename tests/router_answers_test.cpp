// The answers the controllers gave to faulty calls before the router checked calls against the
// methods' rows, replayed: each required member missing or null, each member of a wrong type, a
// request that is not an object, values out of a reader's range, names a method does not know.
// The router's checks must answer them as the controllers did: tests/fixtures/router_answers.json
// was recorded once, in the commit that added it, by probes made from the client library's
// method table of the time, answered in this fixture.
#include "kit/kit.h"
#include "server/router.h"
#include "support/fakes.h"
#include "support/fakes_desktop.h"
#include "support/fakes_machine.h"
#include "support/fakes_os_shell.h"
#include "support/fakes_window.h"
#include "support/native.h"

#include <fstream>
#include <limits>

using json = nlohmann::json;

namespace {

using namespace testing_support;

// `value` with every occurrence of `from` in its strings replaced by `to`.
json replaced(json value, const std::string& from, const std::string& to) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        for (size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        return text;
    }
    if (value.is_structured()) {
        for (auto& member : value) {
            member = replaced(std::move(member), from, to);
        }
    }
    return value;
}

class RouterAnswers : public RuntimeTest {
protected:
    // Every platform service is a fake, so that no call reaches the desktop.
    Use<FakeWindow> window;
    Use<FakeDialogs> dialogs;
    Use<FakeNotifier> notifier;
    Use<FakeTray> tray;
    Use<FakeClipboard> clipboard;
    Use<FakeDevices> devices;
    Use<FakeTrash> trash;
    RecordingSink sink;

    json answer(const json& probe) {
        std::string method = probe.at("method");
        json data = replaced(probe.at("data"), "$APP", app.str());
        // A method that ends the process is only checked: were the check to let the call
        // through, the test would end with it, as a success.
        const kit::Method& row = router::getMethodMap().at(method);
        if (row.answer.shape == kit::Answer::Shape::exits) {
            kit::Call call(row, data);
            auto refused = kit::check(call);
            return refused ? *refused : json("the check let the call through");
        }
        return replaced(callNative(method, data), app.str(), "$APP");
    }
};

// The answers that differ from the record on purpose, each with its reason.
struct Change {
    const char* method;
    json data;
    json answer;
    const char* why;
};

std::vector<Change> changes() {
    using testing_support::errorReply;
    const char* faults = "a call with several faults is answered for the first in the row's order: "
                         "a missing member, a wrong type, a guard, then the method's own checks";
    return {
        {"storage.setData",
         {{"data", 5}, {"key", "bad key"}},
         errorReply(errors::CE_RT_NATRTER),
         faults},
        {"net.request",
         {{"timeout", std::numeric_limits<int64_t>::max()}, {"url", "http://127.0.0.1:9/"}},
         errorReply(errors::CE_NW_HTTPERR, "Could not establish connection"),
         "the longest time-out overflowed the clock and failed the request at once"},
    };
}

TEST_F(RouterAnswers, FaultyCallsAreAnsweredAsTheControllersAnsweredThem) {
    start(kWindowApi);
    std::ifstream in(CORVANE_SOURCE_DIR "/tests/fixtures/router_answers.json");
    json record = json::parse(in);
    ASSERT_GT(record.size(), 0u);
    auto changed = changes();
    for (const json& entry : record) {
        json expected = entry.at("answer");
        for (const Change& change : changed) {
            if (entry.at("method") == change.method && entry.at("data") == change.data) {
                expected = change.answer;
            }
        }
        EXPECT_EQ(answer(entry), expected)
            << entry.at("method").get<std::string>() << " " << entry.at("data").dump();
    }
    // Every change still names a recorded call.
    for (const Change& change : changed) {
        bool found = false;
        for (const json& entry : record) {
            found =
                found || (entry.at("method") == change.method && entry.at("data") == change.data);
        }
        EXPECT_TRUE(found) << change.method << " " << change.data.dump() << ": " << change.why;
    }
}

} // namespace
