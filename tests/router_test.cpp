// The native call protocol, called directly as the server calls it: every outcome of the checks,
// the method table, the thread each method runs on, and the controller kit's answers.
#include "core/config/settings.h"
#include "core/errors.h"
#include "core/system/mainthread.h"
#include "kit/authbasic.h"
#include "kit/kit.h"
#include "server/router.h"
#include "support/conformance.h"
#include "support/fakes.h"
#include "support/fakes_window.h"
#include "support/native.h"

#include <atomic>
#include <limits>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;

namespace {

using testing_support::kCloudApi;
using testing_support::kWindowApi;

std::atomic<int> recordedCalls{0};

json recordingMethod(const json&) {
    ++recordedCalls;
    return kit::success("ran");
}

json throwingMethod(const json&) {
    throw std::runtime_error("not a JSON error");
}

class Router : public testing_support::RuntimeTest {};

TEST_F(Router, EveryOutcomeOfTheChecksInTheirOrder) {
    router::__addMethod(
        kit::Method("window.testRecorded", recordingMethod, kit::Thread::main).windowOnly());
    router::__addMethod("test.throws", throwingMethod);
    json logged = kit::successMessage("Wrote to the log file: corvane.log");
    json discarded =
        kit::successMessage("Discarded. window.testRecorded works within the window mode only");
    struct Case {
        const char* config;
        std::string method;
        json data;
        bool goodToken;
        json expected;
    } cases[] = {
        {kCloudApi, "debug.log", {{"message", "x"}}, true, logged},
        {kCloudApi, "debug.log", {{"message", "x"}}, false, errorReply(errors::CE_RT_INVTOKN)},
        {kCloudApi, "no.such", nullptr, false, errorReply(errors::CE_RT_INVTOKN)},
        {R"({"defaultMode": "cloud"})",
         "debug.log",
         {{"message", "x"}},
         true,
         errorReply(errors::CE_RT_APIPRME)},
        {R"({"defaultMode": "cloud", "enableNativeAPI": false})", "no.such", nullptr, true,
         errorReply(errors::CE_RT_APIPRME)},
        {R"({"defaultMode": "cloud", "enableNativeAPI": true, "nativeAllowList": ["events.*"]})",
         "debug.log",
         {{"message", "x"}},
         true,
         errorReply(errors::CE_RT_NATPRME, "debug.log")},
        {R"({"defaultMode": "cloud", "enableNativeAPI": true, "nativeBlockList": ["debug.*"],
            "nativeAllowList": ["debug.*"]})",
         "debug.log",
         {{"message", "x"}},
         true,
         errorReply(errors::CE_RT_NATPRME, "debug.log")},
        {R"({"defaultMode": "cloud", "enableNativeAPI": true, "nativeAllowList": []})", "no.such",
         nullptr, true, errorReply(errors::CE_RT_NATPRME, "no.such")},
        {kCloudApi, "filesystem.doesNotExist", nullptr, true,
         errorReply(errors::CE_RT_NATNTIM, "filesystem.doesNotExist")},
        {kCloudApi,
         "debug.Log",
         {{"message", "x"}},
         true,
         errorReply(errors::CE_RT_NATNTIM, "debug.Log")},
        {kCloudApi, "window.testRecorded", nullptr, true, discarded},
        {kCloudApi, "debug.log", {{"message", 5}}, true, errorReply(errors::CE_RT_NATRTER)},
        {kCloudApi, "test.throws", nullptr, true, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        start(c.config);
        router::NativeMessage request{
            "id-7", c.method, c.goodToken ? authbasic::getTokenInternal() : "wrong", c.data};
        router::NativeMessage reply = router::executeNativeMethod(request);
        EXPECT_EQ(reply.data, c.expected) << c.config << " " << c.method;
        EXPECT_EQ(reply.id, "id-7");
        EXPECT_EQ(reply.method, c.method);
    }
    EXPECT_EQ(recordedCalls, 0) << "a discarded window method must not run";
}

// Every method of the table answers a request without its required members with the
// missing-parameter error naming the first one, and a member of the wrong type with the
// execution error: the kit's rules hold for all of them.
TEST_F(Router, MissingAndWrongTypedMembersAreAnsweredAlikeByEveryMethod) {
    start(kWindowApi);
    testing_support::Use<testing_support::FakeWindow> window;
    struct Case {
        const char* method;
        json data;
        json expected;
    } cases[] = {
        {"debug.log", nullptr, errorReply(errors::CE_RT_NATRTER, "message")},
        {"debug.log", {{"message", nullptr}}, errorReply(errors::CE_RT_NATRTER, "message")},
        {"debug.log", {{"message", 5}}, errorReply(errors::CE_RT_NATRTER)},
        {"debug.log", {{"message", "x"}, {"type", 1}}, errorReply(errors::CE_RT_NATRTER)},
        {"events.broadcast", json::array(), errorReply(errors::CE_RT_NATRTER, "event")},
        {"events.broadcast", {{"event", true}}, errorReply(errors::CE_RT_NATRTER)},
        {"server.mount", {{"target", "/tmp"}}, errorReply(errors::CE_RT_NATRTER, "path")},
        {"server.mount", {{"path", "/x"}}, errorReply(errors::CE_RT_NATRTER, "target")},
        {"server.mount", {{"path", 1}, {"target", "/tmp"}}, errorReply(errors::CE_RT_NATRTER)},
        {"server.unmount", {{"path", nullptr}}, errorReply(errors::CE_RT_NATRTER, "path")},
        {"server.unmount", {{"path", {1}}}, errorReply(errors::CE_RT_NATRTER)},
        {"window.setTitle", {{"title", 3.5}}, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callNative(c.method, c.data), c.expected) << c.method << " " << c.data;
    }
}

// --- Every row, checked by the rows themselves -----------------------------------------------

using RowKind = kit::Type::Kind;

// A value that fits `type`.
json rowSample(const kit::Type& type) {
    switch (type.kind) {
    case RowKind::string:
        return "x";
    case RowKind::enumeration:
        return type.values.front();
    case RowKind::integer:
        return type.min <= 0 && type.max > 0 ? json(0) : json(type.min);
    case RowKind::number:
        return 0.5;
    case RowKind::boolean:
        return true;
    case RowKind::bytes:
        return "AAAA";
    case RowKind::textOrBytes:
        return "x";
    case RowKind::array:
        return json::array();
    case RowKind::map:
    case RowKind::object:
        return json::object();
    default:
        return 1;
    }
}

// Values that do not fit `type`, as the router reads it: of another kind, beyond an integer's
// range, with an element of the wrong kind.
std::vector<json> rowMisfits(const kit::Type& type) {
    switch (type.kind) {
    case RowKind::string:
    case RowKind::enumeration:
        return {5, 1.5, true, json::array(), json::object()};
    case RowKind::integer: {
        if (type.clamped) {
            return {"x", true, json::array(), json::object()};
        }
        std::vector<json> out{"x", 1.5, 1.0, true, json::array(), json::object()};
        if (type.min > std::numeric_limits<int64_t>::min()) {
            out.push_back(type.min - 1);
        }
        if (type.max < std::numeric_limits<uint64_t>::max()) {
            out.push_back(type.max + 1);
        }
        return out;
    }
    case RowKind::number:
        return {"x", true, json::array(), json::object()};
    case RowKind::boolean:
        return {"x", 5, json::array(), json::object()};
    case RowKind::bytes:
    case RowKind::textOrBytes:
        return {5, true, json::array(), json::object()};
    case RowKind::array: {
        std::vector<json> out{"x", 5, json::object()};
        const kit::Type& element = *type.element;
        if (!element.tolerant &&
            (element.kind == RowKind::string || element.kind == RowKind::object)) {
            out.push_back(json::array({5}));
        }
        return out;
    }
    case RowKind::map: {
        std::vector<json> out{"x", 5, json::array()};
        if (type.element->kind == RowKind::string && !type.element->tolerant) {
            out.push_back({{"a", 5}});
        }
        return out;
    }
    case RowKind::object:
        return {"x", 5, json::array()};
    default:
        return {};
    }
}

// The router's answer to `data` for the row (the check alone: no controller runs).
std::optional<json> checkedByRow(const kit::Method& row, const json& data) {
    kit::Call call(row, data);
    return kit::check(call);
}

json missingFor(const kit::Method& row, const std::string& name) {
    json answer = errorReply(errors::CE_RT_NATRTER, name);
    if (row.failureValue) {
        answer["returnValue"] = *row.failureValue;
    }
    return answer;
}

// The required parameters of a row, with values that fit them.
json requiredOfRow(const kit::Method& row) {
    json data = json::object();
    for (const kit::Member& param : row.params) {
        if (param.required) {
            data[param.name] = rowSample(param.type);
        }
    }
    return data;
}

TEST(Rows, EveryRowDescribesItsMethodWhole) {
    std::set<std::string> catalogue;
    for (const kit::Event& event : kit::eventCatalogue()) {
        EXPECT_TRUE(catalogue.insert(event.name).second) << event.name << " is catalogued twice";
        EXPECT_FALSE(event.doc.empty()) << event.name;
    }
    for (const auto& [name, row] : router::getMethodMap()) {
        EXPECT_TRUE(row.described) << name;
        EXPECT_TRUE(row.controller || row.deferredController) << name;
        EXPECT_FALSE(row.doc.empty()) << name;
        // The window rule: exactly the window's methods need it.
        EXPECT_EQ(row.needsWindow, name.rfind("window.", 0) == 0) << name;
        if (row.needsWindow) {
            EXPECT_EQ(row.thread, kit::Thread::main) << name;
        }
        for (const auto& event : row.events) {
            EXPECT_EQ(catalogue.count(event), 1u) << name << " sends " << event;
        }
        EXPECT_TRUE(!row.whole || row.params.empty()) << name;
        std::set<std::string> names;
        for (const kit::Member& param : row.params) {
            EXPECT_TRUE(names.insert(param.name).second) << name << "." << param.name;
            EXPECT_FALSE(param.required && !param.fallback.is_null()) << name << "." << param.name;
            if (!param.fallback.is_null()) {
                EXPECT_EQ(testing_support::misfit(param.type, param.fallback, param.name), "")
                    << name << ": its default does not fit";
            }
            if (param.guard.kind != kit::Guard::Kind::none) {
                EXPECT_EQ(param.type.kind, RowKind::string) << name << "." << param.name;
                // A guard reads files or the command list: a quick method does neither.
                EXPECT_NE(row.thread, kit::Thread::quick) << name;
            }
        }
    }
}

TEST(Rows, EveryRequiredParameterOfEveryMethodIsReportedMissingInTheRowsOrder) {
    size_t probed = 0;
    for (const auto& [name, row] : router::getMethodMap()) {
        std::vector<std::string> required;
        for (const kit::Member& param : row.params) {
            if (param.required) {
                required.push_back(param.name);
            }
        }
        if (required.empty()) {
            continue;
        }
        json complete = requiredOfRow(row);
        // Without the k-th and every later one, the k-th is named; null is missing too.
        for (size_t k = 0; k < required.size(); ++k) {
            json without = complete;
            for (size_t later = k; later < required.size(); ++later) {
                without.erase(required[later]);
            }
            EXPECT_EQ(checkedByRow(row, without), missingFor(row, required[k]))
                << name << " " << without;
            json nulled = complete;
            nulled[required[k]] = nullptr;
            EXPECT_EQ(checkedByRow(row, nulled), missingFor(row, required[k]))
                << name << " " << nulled;
            ++probed;
        }
        // A request that is no object holds none of them.
        for (const json& data : {json(nullptr), json::array({1}), json("x"), json(5)}) {
            EXPECT_EQ(checkedByRow(row, data), missingFor(row, required[0])) << name << " " << data;
        }
    }
    EXPECT_GT(probed, 0u);
}

TEST(Rows, EveryParameterOfEveryMethodIsRefusedWithAValueOfTheWrongType) {
    size_t probed = 0;
    for (const auto& [name, row] : router::getMethodMap()) {
        if (row.whole) {
            for (const json& data : rowMisfits(*row.whole)) {
                EXPECT_EQ(checkedByRow(row, data), errorReply(errors::CE_RT_NATRTER))
                    << name << data;
                ++probed;
            }
        }
        json complete = requiredOfRow(row);
        for (const kit::Member& param : row.params) {
            // A lenient member is checked where its controller reads it.
            if (param.type.tolerant) {
                continue;
            }
            for (const json& value : rowMisfits(param.type)) {
                json data = complete;
                data[param.name] = value;
                json expected = param.guard.invalid ? missingFor(row, param.name)
                                                    : errorReply(errors::CE_RT_NATRTER);
                EXPECT_EQ(checkedByRow(row, data), expected) << name << " " << data;
                ++probed;
            }
        }
    }
    EXPECT_GT(probed, 0u);
}

// What the check takes and what the Call then reads, type by type.
TEST(Rows, TheCheckTakesWhatTheRowsTypesTakeAndTheCallReadsIt) {
    using namespace kit::rows;
    auto echo = [](const kit::Call&) { return kit::success(); };
    kit::Method row{"test.types",
                    echo,
                    "A row with one parameter of each kind.",
                    {{"i32", int32(), optional, ""},
                     {"u64", uint64(), optional, ""},
                     {"clamped", clampedInteger(), byDefault(-1), ""},
                     {"strings", list(text()), optional, ""},
                     {"objects", list(object({})), optional, ""},
                     {"anyList", list(any()), optional, ""},
                     {"map", map(text()), optional, ""},
                     {"lenientMap", map(text()).lenient(), optional, ""},
                     {"bytes", bytes(), optional, ""},
                     {"textOrBytes", textOrBytes(), byDefault(""), ""},
                     {"choice", choice({"a", "b"}), byDefault("a"), ""}},
                    ok()};
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const json natrter = errorReply(errors::CE_RT_NATRTER);
    struct Case {
        json data;
        std::optional<json> refused;
    } cases[] = {
        {{{"i32", 2147483647}}, std::nullopt},
        {{{"i32", 2147483648LL}}, natrter},
        {{{"i32", -2147483649LL}}, natrter},
        {{{"i32", 1.0}}, natrter},
        {{{"u64", 18446744073709551615ULL}}, std::nullopt},
        {{{"u64", -1}}, natrter},
        {{{"clamped", 1e300}}, std::nullopt},
        {{{"clamped", "5"}}, natrter},
        {{{"strings", {"a", "b"}}}, std::nullopt},
        {{{"strings", {"a", 1}}}, natrter},
        {{{"objects", {json::object()}}}, std::nullopt},
        {{{"objects", {json::object(), "b"}}}, natrter},
        {{{"objects", json::object()}}, natrter},
        {{{"anyList", {1, "b", nullptr}}}, std::nullopt},
        {{{"map", {{"a", "1"}}}}, std::nullopt},
        {{{"map", {{"a", 1}}}}, natrter},
        {{{"lenientMap", "a=1"}}, std::nullopt},
        {{{"bytes", "!not Base64!"}}, std::nullopt},
        {{{"bytes", 5}}, natrter},
        {{{"choice", "c"}}, std::nullopt},
        {{{"choice", 1}}, natrter},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkedByRow(row, c.data), c.refused) << c.data;
    }
    // The values as the controller reads them: defaults for what is absent, clamped integers
    // cut and held in range, lenient maps with their strings only, bytes decoded.
    auto read = [&](const json& data, auto&& reader) {
        kit::Call call(row, data);
        EXPECT_EQ(kit::check(call), std::nullopt) << data;
        return reader(call);
    };
    auto clampedOf = [&](json value) {
        return read({{"clamped", value}}, [](const kit::Call& c) { return c.integer("clamped"); });
    };
    EXPECT_EQ(read(json::object(), [](const kit::Call& c) { return c.integer("clamped"); }), -1);
    EXPECT_EQ(clampedOf(1.9), 1);
    EXPECT_EQ(clampedOf(-1.9), -1);
    EXPECT_EQ(clampedOf(1e30), kMax);
    EXPECT_EQ(clampedOf(-1e30), kMin);
    EXPECT_EQ(clampedOf(18446744073709551615ULL), kMax);
    EXPECT_EQ(read({{"lenientMap", {{"a", "1"}, {"n", 5}}}},
                   [](const kit::Call& c) { return c.stringMembers("lenientMap"); }),
              (kit::StringMap{{"a", "1"}}));
    EXPECT_EQ(read(json::object(), [](const kit::Call& c) { return c.string("choice"); }), "a");
    EXPECT_EQ(read({{"bytes", "AAEC"}}, [](const kit::Call& c) { return c.bytes("bytes")->str(); }),
              std::string("\0\1\2", 3));
    EXPECT_EQ(read({{"bytes", "AAE"}}, [](const kit::Call& c) { return c.bytes("bytes")->str(); }),
              std::string("\0\1", 2));
    EXPECT_FALSE(read({{"bytes", "A==="}}, [](const kit::Call& c) { return c.bytes("bytes"); }));
    EXPECT_EQ(read({{"textOrBytes", "AAEC"}},
                   [](const kit::Call& c) { return c.bytes("textOrBytes")->str(); }),
              "AAEC");
    EXPECT_EQ(read({{"u64", 18446744073709551615ULL}},
                   [](const kit::Call& c) { return c.unsignedInteger("u64"); }),
              18446744073709551615ULL);
    // A parameter the row does not have is a programming error, not an answer.
    EXPECT_THROW(read(json::object(), [](const kit::Call& c) { return c.string("nope"); }),
                 std::logic_error);
}

TEST_F(Router, TheTableListsEveryMethodOnceWithItsThread) {
    auto table = router::getMethodMap();
    const std::regex name("[a-z]+\\.[a-z][A-Za-z]*");
    for (const auto& [key, row] : table) {
        EXPECT_EQ(key, row.name);
        EXPECT_TRUE(std::regex_match(key, name)) << key;
        EXPECT_EQ((row.controller != nullptr) + (row.deferredController != nullptr) +
                      (row.handler != nullptr) + (row.deferred != nullptr),
                  1)
            << key;
        // Everything that touches the window system runs on the main thread.
        for (const char* prefix : {"window.", "clipboard.", "os.show", "os.setTray"}) {
            if (key.rfind(prefix, 0) == 0) {
                EXPECT_EQ(row.thread, kit::Thread::main) << key;
            }
        }
    }
    for (const char* method : {"debug.log",           "events.broadcast",     "server.mount",
                               "server.unmount",      "server.getMounts",     "window.setTitle",
                               "window.getTitle",     "os.showOpenDialog",    "os.showFolderDialog",
                               "os.showSaveDialog",   "os.showMessageBox",    "os.showNotification",
                               "os.setTray",          "clipboard.getFormat",  "clipboard.readText",
                               "clipboard.readImage", "clipboard.writeText",  "clipboard.writeHTML",
                               "clipboard.readHTML",  "clipboard.writeImage", "clipboard.clear"}) {
        EXPECT_EQ(table.count(method), 1u) << method;
    }
    // The dialogs answer when their user does.
    for (const char* method :
         {"os.showOpenDialog", "os.showFolderDialog", "os.showSaveDialog", "os.showMessageBox"}) {
        EXPECT_TRUE(table.at(method).deferred || table.at(method).deferredController) << method;
    }
}

// A main-thread method called from the server thread waits there while the main thread's loop
// runs it; the fake window records what it was asked, and on which thread.
TEST_F(Router, AMainThreadMethodRunsOnTheMainThreadThroughItsBackEnd) {
    start(kWindowApi);
    testing_support::Use<testing_support::FakeWindow> window;
    json setReply;
    json getReply;
    std::atomic<bool> done{false};
    std::thread serverThread([&] {
        setReply = callNative("window.setTitle", {{"title", "Ünïcode title"}});
        getReply = callNative("window.getTitle");
        done = true;
    });
    while (!done) {
        mainthread::serveFor(std::chrono::milliseconds(5));
    }
    serverThread.join();
    EXPECT_EQ(setReply, kit::success());
    EXPECT_EQ(getReply, kit::success("Ünïcode title"));
    auto calls = window->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].call, "setTitle");
    EXPECT_EQ(calls[0].args, "Ünïcode title");
    EXPECT_EQ(calls[1].call, "getTitle");
    for (const auto& call : calls) {
        EXPECT_TRUE(call.onMainThread) << call.call;
    }
    // Without a title the window's title is emptied.
    EXPECT_EQ(callNative("window.setTitle"), kit::success());
    EXPECT_EQ(window->title, "");
}

// The reply's text stays as it is; the log says which configuration key would allow the call.
TEST_F(Router, RefusalsNameTheKeyThatWouldAllowThem) {
    struct Case {
        std::string config;
        const char* method;
        json data;
        std::string logged;
    } cases[] = {
        {R"({"defaultMode": "cloud"})",
         "debug.log",
         {{"message", "x"}},
         "The native call debug.log was refused: the configuration does not set enableNativeAPI "
         "to true."},
        {R"({"defaultMode": "cloud", "enableNativeAPI": true, "nativeAllowList": ["events.*"]})",
         "debug.log",
         {{"message", "x"}},
         "nativeAllowList in the configuration names neither debug.log nor debug.*; add one of "
         "them to allow the call."},
        {R"({"defaultMode": "cloud", "enableNativeAPI": true, "nativeBlockList": ["server.*"]})",
         "server.getMounts", nullptr,
         "nativeBlockList in the configuration names server.*; remove it there"},
        {R"({"defaultMode": "cloud", "enableNativeAPI": true, "filesystemScopes": {")" + app.str() +
             R"(": "read"}})",
         "server.mount",
         {{"path", "/x"}, {"target", "/usr"}},
         "Reading /usr was refused: it lies outside the filesystemScopes of the configuration. "
         "Add it, or a folder above it, with \"read\" access."},
        {R"({"defaultMode": "cloud", "enableNativeAPI": true, "commandAllowList": ["printf"]})",
         "os.execCommand",
         {{"command", "curl --user me:secret https://example.com"}},
         "Running curl was refused: it matches no pattern of commandAllowList"},
    };
    for (const auto& c : cases) {
        start(c.config);
        testing::internal::CaptureStdout();
        json reply = callNative(c.method, c.data);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(reply.contains("error")) << reply;
        EXPECT_NE(out.find(c.logged), std::string::npos) << c.method << "\n" << out;
        EXPECT_EQ(out.find("secret"), std::string::npos) << "only the program is named\n" << out;
    }
}

TEST(Kit, IntegersAreReadStrictly) {
    struct Case {
        json value;
        std::optional<int> asInt;
    } cases[] = {
        {5, 5},
        {-5, -5},
        {2147483647, 2147483647},
        {2147483648LL, std::nullopt},
        {4294967296ULL + 80, std::nullopt},
        {1.0, std::nullopt},
        {1.5, std::nullopt},
        {"5", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helpers::as<int>(c.value), c.asInt) << c.value;
        json input = {{"n", c.value}};
        if (c.value.is_null()) {
            EXPECT_EQ(kit::optional(input, "n", 7), 7);
        } else if (c.asInt) {
            EXPECT_EQ(kit::optional(input, "n", 7), *c.asInt);
        } else {
            EXPECT_THROW(kit::optional(input, "n", 7), kit::WrongType) << c.value;
        }
    }
    EXPECT_EQ(helpers::as<uint8_t>(json(255)), 255);
    EXPECT_EQ(helpers::as<uint8_t>(json(-1)), std::nullopt);
    EXPECT_EQ(helpers::as<double>(json(2)), 2.0);
}

// What a reader makes of the member "m" of `input`: the value it gives as JSON, or "wrong type".
json readWith(const std::string& reader, const json& input) {
    try {
        if (reader == "strings") {
            return kit::optional<kit::Strings>(input, "m", {"fallback"});
        }
        if (reader == "get strings") {
            return kit::get<kit::Strings>(input, "m");
        }
        if (reader == "map") {
            return kit::optional<kit::StringMap>(input, "m", {{"fallback", "1"}});
        }
        if (reader == "objects") {
            json read = json::array();
            for (const json& element : kit::optional<kit::Objects>(input, "m", {})) {
                read.push_back(element);
            }
            return read;
        }
        if (reader == "array") {
            return kit::get<kit::Array>(input, "m").size();
        }
    } catch (const kit::WrongType&) {
        return "wrong type";
    }
    throw std::logic_error("no reader " + reader);
}

TEST(Kit, ReadersTellAbsentValuesAndWrongTypesApart) {
    const json absent = json::object();
    auto with = [](json value) { return json{{"m", std::move(value)}}; };
    struct Case {
        const char* reader;
        json input;
        json read;
    } cases[] = {
        {"strings", absent, {"fallback"}},
        {"strings", with(nullptr), {"fallback"}},
        {"strings", with({"a", "b"}), {"a", "b"}},
        {"strings", with(json::array()), json::array()},
        {"strings", with({"a", 1}), "wrong type"},
        {"strings", with("a"), "wrong type"},
        {"strings", with({{"a", "b"}}), "wrong type"},
        {"get strings", absent, "wrong type"},
        {"map", absent, {{"fallback", "1"}}},
        {"map", with({{"b", "2"}, {"a", "1"}}), {{"a", "1"}, {"b", "2"}}},
        {"map", with(json::object()), json::object()},
        {"map", with({{"a", 1}}), "wrong type"},
        {"map", with({"a"}), "wrong type"},
        {"objects", with({{{"a", 1}}, json::object()}), {{{"a", 1}}, json::object()}},
        {"objects", with(nullptr), json::array()},
        {"objects", with({{{"a", 1}}, "b"}), "wrong type"},
        {"objects", with(json::object()), "wrong type"},
        {"array", with({1, "b", nullptr}), 3},
        {"array", with("abc"), "wrong type"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readWith(c.reader, c.input), c.read) << c.reader << " " << c.input;
    }
    // The request itself, as setMainMenu reads it.
    EXPECT_EQ(kit::as<kit::Objects>(json::array({json::object()}), "menu").size(), 1u);
    EXPECT_THROW(kit::as<kit::Objects>(json::object(), "menu"), kit::WrongType);
}

TEST(Kit, PayloadsHaveTheirMembersInKeyOrder) {
    EXPECT_EQ(kit::success().dump(), R"({"success":true})");
    EXPECT_EQ(kit::success(json::array({1})).dump(), R"({"returnValue":[1],"success":true})");
    EXPECT_EQ(kit::successMessage("done").dump(), R"({"message":"done","success":true})");
    EXPECT_EQ(kit::successWith({{"pid", 3}, {"stdOut", ""}}).dump(),
              R"({"pid":3,"stdOut":"","success":true})");
    EXPECT_EQ(
        kit::failure(errors::CE_ST_NOSTKEX, "theme").dump(),
        R"({"error":{"code":"CE_ST_NOSTKEX","message":"Unable to find storage key: theme"}})");
    // A value the method cannot use is answered as if it were missing, naming the member.
    EXPECT_EQ(kit::invalid("width", "must be -1 or from 1 to 32767").dump(),
              R"({"error":{"code":"CE_RT_NATRTER","message":"Native method execution error )"
              R"(occurred. Required parameter is missing: width"}})");
    EXPECT_EQ(kit::systemError("Cannot clear", std::make_error_code(std::errc::io_error)),
              errorReply(errors::CE_RT_NATRTER));
}

} // namespace
