// The table of configuration keys: the nearest known name offered for a slip of the keyboard,
// and the README that documents every key of it.
#include "core/config/config_keys.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigKeys, TheNearestKnownNameIsOfferedForASlipOnly) {
    std::vector<std::string> names;
    for (const auto& key : configkeys::keys()) {
        names.push_back(key.name);
    }
    struct Case {
        const char* written;
        const char* offered;
    } cases[] = {
        {"enableSever", "enableServer"},        // a letter left out
        {"nativeAlowList", "nativeAllowList"},  // the misspelling that opened the API
        {"ENABLESERVER", "enableServer"},       // letter case alone
        {"prot", "port"},                       // two letters swapped
        {"enableNativeApi", "enableNativeAPI"}, // case of an abbreviation
        {"dataLocations", "dataLocation"},
        {"pt", ""},               // a short name allows one slip
        {"enableEverything", ""}, // a word of its own
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(configkeys::nearest(c.written, names), c.offered) << c.written;
    }
}

TEST(ConfigKeys, TheReadmeDocumentsEveryKey) {
    std::string readme = testing_support::readAll(std::string(CORVANE_SOURCE_DIR) + "/README.md");
    std::vector<std::string> documented = configkeys::windowOptions();
    for (const auto& key : configkeys::keys()) {
        documented.push_back(key.name);
    }
    for (const auto& list :
         {configkeys::loggingKeys(), configkeys::cliKeys(), configkeys::updaterKeys()}) {
        documented.insert(documented.end(), list.begin(), list.end());
    }
    for (const auto& name : documented) {
        EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << name;
    }
}

} // namespace
