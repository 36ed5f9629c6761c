// The table of configuration keys: the nearest known name offered for a slip of the keyboard,
// and the reference page that documents every key of it.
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

// The reference page is generated from the rows (tools/config-reference); a row without its doc
// would make a hole in it.
TEST(ConfigKeys, EveryKeyIsDocumentedInTheReference) {
    std::string page = testing_support::readAll(std::string(CORVANE_SOURCE_DIR) +
                                                "/docs/reference/configuration.md");
    std::vector<configkeys::Member> documented;
    for (const auto& key : configkeys::keys()) {
        EXPECT_TRUE(*key.doc && (*key.form || key.type != nlohmann::json::value_t::discarded))
            << key.name;
        documented.push_back({key.name, key.form, key.byDefault, key.doc});
    }
    for (const auto* list :
         {&configkeys::windowOptions(), &configkeys::chromeOptions(), &configkeys::loggingKeys(),
          &configkeys::cliKeys(), &configkeys::updaterKeys(), &configkeys::extensionKeys()}) {
        documented.insert(documented.end(), list->begin(), list->end());
    }
    for (const auto& row : documented) {
        EXPECT_TRUE(*row.doc) << row.name;
        EXPECT_NE(page.find(std::string("| `") + row.name + "` |"), std::string::npos) << row.name;
    }
}

} // namespace
