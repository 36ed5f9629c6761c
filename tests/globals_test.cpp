#include "app/globals.h"
#include "core/config/settings.h"
#include "core/files/resources.h"
#include "kit/authbasic.h"
#include "support/native.h"
#include "support/test_support.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <unistd.h>

using json = nlohmann::json;

namespace {

class Globals : public testing_support::RuntimeTest {
protected:
    testing_support::TempDir root;
    std::string appDir;

    void start(const std::string& config, const std::string& dirName = "app",
               std::vector<std::string> args = {}) {
        appDir = root.str() + "/" + dirName;
        startIn(appDir, config, args);
    }

    // Runs the script in a real JavaScript engine and returns every CV_ variable it declares.
    json evaluate(const std::string& script) {
        std::string file = root.write("script.js", script);
        std::string command =
            "node -e \"const vm=require('vm');const c={};"
            "vm.runInNewContext(require('fs').readFileSync(process.argv[1],'utf8'),c);"
            "process.stdout.write(JSON.stringify(c))\" " +
            file;
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, got);
        }
        EXPECT_EQ(::pclose(pipe), 0) << script;
        return json::parse(out);
    }
};

TEST_F(Globals, StatementsInOrderWithExactValues) {
    start(R"({"applicationId": "org.sample", "version": "2.1.0", "defaultMode": "cloud",
              "port": 5678, "tokenSecurity": "none"})");
    std::string script = settings::getGlobalVars();
    EXPECT_EQ(script.rfind("var CV_OS='Linux';var CV_ARCH='", 0), 0u) << script;
    const char* order[] = {
        "CV_OS=",         "CV_ARCH=",     "CV_VERSION=",      "CV_COMMIT=",     "CV_APPID=",
        "CV_APPVERSION=", "CV_PORT=",     "CV_MODE=",         "CV_TOKEN=",      "CV_CWD=",
        "CV_ARGS=",       "CV_PATH=",     "CV_DATAPATH=",     "CV_PID=",        "CV_RESMODE=",
        "CV_EXTENABLED=", "CV_CMETHODS=", "CV_WSAVSTLOADED=", "CV_CONFIGFILE=", "CV_LOCALE=",
        "CV_COMPDATA="};
    size_t last = 0;
    for (const char* name : order) {
        size_t at = script.find(std::string("var ") + name);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GE(at, last) << name;
        last = at;
    }
    EXPECT_NE(script.find("var CV_PORT=5678;var CV_MODE='cloud';"), std::string::npos);

    json vars = evaluate(script);
    EXPECT_EQ(vars["CV_APPID"], "org.sample");
    EXPECT_EQ(vars["CV_APPVERSION"], "2.1.0");
    EXPECT_EQ(vars["CV_TOKEN"], authbasic::getTokenInternal());
    EXPECT_EQ(vars["CV_COMMIT"].get<std::string>().size(), 40u);
    EXPECT_EQ(vars["CV_PID"], ::getpid());
    EXPECT_EQ(vars["CV_RESMODE"], "directory");
    EXPECT_EQ(vars["CV_EXTENABLED"], false);
    EXPECT_EQ(vars["CV_CMETHODS"], json::array());
    EXPECT_EQ(vars["CV_CONFIGFILE"], "/corvane.config.json");
    EXPECT_EQ(vars["CV_COMPDATA"], "");
    EXPECT_EQ(vars["CV_PATH"], appDir);
}

TEST_F(Globals, OptionalAndOneTimeValues) {
    start(R"({"defaultMode": "cloud"})");
    std::string first = settings::getGlobalVars();
    std::string second = settings::getGlobalVars();
    EXPECT_EQ(first.find("CV_APPVERSION"), std::string::npos);
    EXPECT_NE(first.find("var CV_PORT=null;"), std::string::npos) << "no port configured";
    EXPECT_EQ(evaluate(first)["CV_TOKEN"].get<std::string>().size(), 97u);
    EXPECT_EQ(evaluate(second)["CV_TOKEN"], "");
    settings::setMode("browser");
    EXPECT_EQ(evaluate(settings::getGlobalVars())["CV_MODE"], "browser");
}

TEST_F(Globals, TextsReachThePageExactly) {
    json variables = {
        {"text", "a\"b\nc'd\\e\r\xE2\x80\xA8z"},
        {"theme", {{"dark", true}, {"accent", "#09f"}}},
        {"list", {1, "two", nullptr}},
    };
    start(json{{"globalVariables", variables}}.dump(), "it's app",
          {"--caf\xC3\xA9=\xE2\x82\xAC", "quote'd\\"});
    std::string script = settings::getGlobalVars();
    EXPECT_NE(script.find("caf\xC3\xA9"), std::string::npos) << "UTF-8 stays unescaped";
    json vars = evaluate(script);
    EXPECT_EQ(vars["CV_PATH"], appDir);
    EXPECT_EQ(vars["CV_text"], variables["text"]);
    EXPECT_EQ(vars["CV_theme"], variables["theme"]);
    EXPECT_EQ(vars["CV_list"], variables["list"]);
    EXPECT_EQ(vars["CV_ARGS"], settings::getGlobalArgs());
    // The application's own variables come last, after every built-in one.
    EXPECT_GT(script.find("var CV_list="), script.find("var CV_COMPDATA="));
}

} // namespace

namespace {

// The description of the globals (which the client's declarations are made from) names every
// global the script declares, and the script declares every one it says is always there.
TEST_F(Globals, TheDescriptionNamesEveryGlobalTheScriptDeclares) {
    start(R"({"version": "2", "defaultMode": "cloud", "port": 5678})", "app", {"--watch"});
    std::string script = settings::getGlobalVars();
    std::set<std::string> declared;
    std::regex statement("var (CV_[A-Z]+)=");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), statement);
         it != std::sregex_iterator(); ++it) {
        declared.insert((*it)[1]);
    }
    std::set<std::string> described;
    for (const kit::Member& global : settings::describeGlobals()) {
        described.insert(global.name);
        if (global.required) {
            EXPECT_EQ(declared.count(global.name), 1u) << global.name << " is not declared";
        }
    }
    for (const auto& name : declared) {
        EXPECT_EQ(described.count(name), 1u) << name << " is not described";
    }
    EXPECT_GE(declared.size(), 20u);
}

} // namespace
