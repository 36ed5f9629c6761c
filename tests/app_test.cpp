// The app and custom modules called as a page calls them (exit, the standard streams and the
// signal are tested on the real executable in runtime/app_test.cpp).
#include "api/custom/custom.h"
#include "app/globals.h"
#include "core/errors.h"
#include "kit/kit.h"
#include "server/router.h"
#include "support/fakes.h"
#include "support/native.h"

#include <unistd.h>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;

namespace {

using testing_support::kCloudApi;

class App : public testing_support::RuntimeTest {};

TEST_F(App, ProcessIdAndTheEffectiveConfiguration) {
    start(R"({"defaultMode": "cloud", "enableNativeAPI": true, "port": 1,
              "modes": {"cloud": {"url": "/x"}, "window": {"title": "t"}}})",
          {"--port=8080"});
    EXPECT_EQ(callNative("app.getProcessId"), kit::success(static_cast<int>(::getpid())));
    json config = callNative("app.getConfig");
    ASSERT_EQ(config["success"], true) << config;
    // The command line wins everywhere it applies: the top level and every mode.
    EXPECT_EQ(config["returnValue"]["port"], 8080);
    EXPECT_EQ(config["returnValue"]["modes"]["cloud"]["port"], 8080);
    EXPECT_EQ(config["returnValue"]["modes"]["cloud"]["url"], "/x");
    EXPECT_EQ(config["returnValue"]["modes"]["window"]["title"], "t");
}

TEST_F(App, BroadcastGoesToPagesOnly) {
    start(kCloudApi);
    testing_support::RecordingSink sink;
    EXPECT_EQ(callNative("app.broadcast", {{"event", "news"}, {"data", {{"n", 1}}}}),
              kit::success());
    EXPECT_EQ(callNative("app.broadcast", {{"event", "bare"}}), kit::success());
    EXPECT_EQ(callNative("app.broadcast", {{"event", "nulled"}, {"data", nullptr}}),
              kit::success());
    EXPECT_EQ(sink.sent(),
              (std::vector<json>{
                  {{"to", "apps"}, {"message", {{"event", "news"}, {"data", {{"n", 1}}}}}},
                  {{"to", "apps"}, {"message", {{"event", "bare"}, {"data", nullptr}}}},
                  {{"to", "apps"}, {"message", {{"event", "nulled"}, {"data", nullptr}}}},
              }));
}

TEST_F(App, BadRequestsAreAnsweredAndNothingHappens) {
    start(kCloudApi);
    testing_support::RecordingSink sink;
    struct Case {
        const char* method;
        json data;
        json expected;
    } cases[] = {
        {"app.broadcast", nullptr, errorReply(errors::CE_RT_NATRTER, "event")},
        {"app.broadcast",
         {{"event", nullptr}, {"data", 1}},
         errorReply(errors::CE_RT_NATRTER, "event")},
        {"app.broadcast", {{"event", 5}}, errorReply(errors::CE_RT_NATRTER)},
        {"app.writeProcessOutput", nullptr, errorReply(errors::CE_RT_NATRTER, "data")},
        {"app.writeProcessOutput", {{"data", 1}}, errorReply(errors::CE_RT_NATRTER)},
        {"app.writeProcessError", {{"data", nullptr}}, errorReply(errors::CE_RT_NATRTER, "data")},
        {"app.writeProcessError", {{"data", {"x"}}}, errorReply(errors::CE_RT_NATRTER)},
        {"app.readProcessInput", {{"readAll", "yes"}}, errorReply(errors::CE_RT_NATRTER)},
        // An exit status is one byte: these would wrap (256 reaches the parent as 0) and are
        // refused; the process goes on.
        {"app.exit", {{"code", 256}}, errorReply(errors::CE_RT_NATRTER)},
        {"app.exit", {{"code", -1}}, errorReply(errors::CE_RT_NATRTER)},
        {"app.exit", {{"code", 1.5}}, errorReply(errors::CE_RT_NATRTER)},
        {"app.exit", {{"code", "3"}}, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callNative(c.method, c.data), c.expected) << c.method << " " << c.data;
    }
    EXPECT_TRUE(sink.sent().empty());
}

json recordingCustom(const json&) {
    return kit::success("custom");
}

TEST_F(App, CustomMethodsAreListedWithoutTheirPrefix) {
    start(kCloudApi);
    EXPECT_EQ(callNative("custom.getMethods"), kit::success(json::array()));

    // Only the exact lower-case prefix with its dot counts.
    for (const char* name : {"custom.zip", "custom.add", "customs.x", "Custom.y", "custom"}) {
        router::__addMethod(name, recordingCustom);
    }
    EXPECT_EQ(callNative("custom.getMethods"), kit::success({"add", "zip"}));
    EXPECT_EQ(custom::getMethods(), (std::vector<std::string>{"add", "zip"}));
    EXPECT_NE(settings::getGlobalVars().find("var CV_CMETHODS=[\"add\",\"zip\"];"),
              std::string::npos);
    EXPECT_EQ(callNative("custom.add"), kit::success("custom"));
    for (const char* name : {"custom.zip", "custom.add", "customs.x", "Custom.y", "custom"}) {
        router::__removeMethod(name);
    }
    EXPECT_EQ(callNative("custom.getMethods"), kit::success(json::array()));
}

} // namespace
