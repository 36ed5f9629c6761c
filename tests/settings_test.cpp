#include "api/extensions/extensions.h"
#include "core/config/settings.h"
#include "core/files/resources.h"
#include "support/test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>

using json = nlohmann::json;

namespace {

class Settings : public ::testing::Test {
protected:
    testing_support::TempDir app;

    void TearDown() override { settings::__reset(); }

    // Starts the configuration store as the runtime does, with `config` as the file's text
    // (none when empty) and the given command-line arguments.
    bool start(const std::string& config, std::vector<std::string> args = {}) {
        if (!config.empty()) {
            app.write("corvane.config.json", config);
        }
        ::setenv("XDG_DATA_HOME", (app.str() + "/xdg-data").c_str(), 1);
        return testing_support::loadSettings(app.str(), args);
    }

    json at(const std::string& pointer) {
        json config = settings::getConfig();
        json::json_pointer p(pointer);
        return config.contains(p) ? config.at(p) : json();
    }
};

TEST_F(Settings, MissingFileGivesDefaults) {
    ASSERT_TRUE(start(""));
    EXPECT_EQ(settings::getConfig(), json::object());
    EXPECT_EQ(settings::getAppId(), "js.corvane.framework");
    EXPECT_EQ(settings::getMode(), settings::window);
    EXPECT_EQ(settings::joinSystemDataPath(""), app.str() + "/xdg-data/js.corvane.framework");
    EXPECT_EQ(settings::joinAppDataPath(""), app.str());
    EXPECT_EQ(settings::getNavigationUrl(), settings::kHomePageUrl);
}

TEST_F(Settings, SyntaxErrorsAndCommentsFailTheLoad) {
    EXPECT_FALSE(start("{\"port\": 1,}"));
    EXPECT_FALSE(start("{\"port\": 1 // comment\n}"));
    EXPECT_TRUE(start("{\"port\": 1}"));
}

TEST_F(Settings, FileThatIsNotAnObjectLoadsDefaults) {
    ASSERT_TRUE(start("[1, 2]", {"--port=5"}));
    EXPECT_EQ(at("/port"), 5);
}

TEST_F(Settings, FlagsOverrideTheFile) {
    struct Case {
        std::vector<std::string> args;
        std::string pointer;
        json expected;
    } cases[] = {
        {{"--port=8080"}, "/port", 8080},
        {{"--port=8080"}, "/modes/cloud/port", 8080},
        {{"--port=8080"}, "/modes/window/port", 8080},
        {{"--window-hidden"}, "/modes/window/hidden", true},
        {{"--window-hidden=false"}, "/modes/window/hidden", false},
        {{"--window-hidden=1"}, "/modes/window/hidden", false},
        {{"--window-title=a=b"}, "/modes/window/title", "a=b"},
        {{"--url=/index.html"}, "/modes/chrome/url", "/index.html"},
        {{"--window-width=1200px"}, "/modes/window/width", 1200},
        {{"--port=1", "--port=2"}, "/port", 2},
        {{"--port= 42"}, "/port", 42},
        {{"--port="}, "/port", 3000},
        {{"--foo=bar"}, "/foo", nullptr},
        {{"--port=abc"}, "/port", 3000},
        {{"--port=99999999999"}, "/port", 3000},
        {{"--mode=Browser"}, "/defaultMode", "cloud"},
        {{"--mode=browser"}, "/defaultMode", "browser"},
        {{"--chrome-args=--a --b"}, "/modes/chrome/args", "--a --b"},
    };
    const std::string file =
        R"({"port": 3000, "defaultMode": "cloud", "modes": {"cloud": {"port": 4000}}})";
    for (const auto& c : cases) {
        ASSERT_TRUE(start(file, c.args));
        EXPECT_EQ(at(c.pointer), c.expected) << ::testing::PrintToString(c.args);
    }
}

TEST_F(Settings, OverrideThroughANonObjectIsSkipped) {
    ASSERT_TRUE(start(R"({"modes": "oops", "port": 1})", {"--port=7", "--window-width=9"}));
    EXPECT_EQ(at("/port"), 7);
    EXPECT_EQ(at("/modes"), "oops");
}

TEST_F(Settings, PerModeLookup) {
    ASSERT_TRUE(start(R"({"defaultMode": "cloud", "url": "/top", "title": "t",
                          "modes": {"cloud": {"url": "/cloud", "title": null}}})"));
    EXPECT_EQ(settings::getOptionForCurrentMode("url"), "/cloud");
    EXPECT_EQ(settings::getOptionForCurrentMode("title"), "t");
    EXPECT_EQ(settings::getOptionForCurrentMode("missing"), json());
    settings::setMode("browser");
    EXPECT_EQ(settings::getMode(), settings::browser);
    EXPECT_EQ(settings::getOptionForCurrentMode("url"), "/top");
}

TEST_F(Settings, WrongTypesReadAsAbsent) {
    ASSERT_TRUE(start(R"({"defaultMode": 3, "applicationId": false, "port": "8080",
                          "enableServer": "yes", "modes": []})"));
    EXPECT_EQ(settings::getMode(), settings::window);
    EXPECT_EQ(settings::getAppId(), "js.corvane.framework");
    EXPECT_EQ(settings::getOptionOr("port", 0), 0);
    EXPECT_FALSE(settings::isOptionSet("enableServer"));
}

TEST_F(Settings, ApplicationIdIsCleaned) {
    struct Case {
        const char* id;
        const char* cleaned;
    } cases[] = {{"com..example..app", "com.example.app"},
                 {"my app!!..id", "myapp.id"},
                 {".a.", ".a."},
                 {"!!!", ""},
                 {"a.!.b", "a.b"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(start(json{{"applicationId", c.id}}.dump()));
        EXPECT_EQ(settings::getAppId(), c.cleaned) << c.id;
    }
}

TEST_F(Settings, DataLocation) {
    ASSERT_TRUE(start(R"({"applicationId": "org.x", "dataLocation": "system"})"));
    EXPECT_EQ(settings::joinAppDataPath("/corvanejs.log"),
              app.str() + "/xdg-data/org.x/corvanejs.log");
    ASSERT_TRUE(start(R"({"dataLocation": "elsewhere"})"));
    EXPECT_EQ(settings::joinAppDataPath(""), app.str());
}

TEST_F(Settings, SetPortReachesEveryMode) {
    ASSERT_TRUE(start(R"({"modes": {"cloud": {"port": 1}, "chrome": "odd"}})"));
    settings::setPort(5678);
    EXPECT_EQ(at("/port"), 5678);
    EXPECT_EQ(at("/modes/cloud/port"), 5678);
    EXPECT_EQ(at("/modes/browser/port"), 5678);
    EXPECT_EQ(at("/modes/chrome"), "odd");
}

TEST_F(Settings, SpecialFlags) {
    app.write("conf/other.json", R"({"applicationId": "other"})");
    ASSERT_TRUE(start("", {"--config-file=/conf/other.json", "--path=" + app.str()}));
    EXPECT_EQ(settings::getAppId(), "other");
    EXPECT_EQ(settings::getConfigFile(), "/conf/other.json");

    settings::__reset();
    settings::setGlobalArgs(json::array({"corvane"}));
    EXPECT_EQ(settings::getAppPath(), ".");
}

TEST_F(Settings, DevExtensionNeedsDirectoryResourcesFirst) {
    settings::setGlobalArgs(json::array({"/x/corvane", "--cor-dev-extension"}));
    EXPECT_FALSE(settings::isDevExtensionRequested());
    settings::setGlobalArgs(json::array({"/x/corvane", "--load-dir-res", "--cor-dev-extension"}));
    EXPECT_TRUE(settings::isDevExtensionRequested());
}

} // namespace
