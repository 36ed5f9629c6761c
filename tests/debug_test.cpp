#include "api/debug/debug.h"
#include "core/log.h"
#include "kit/kit.h"

#include <gtest/gtest.h>

using json = nlohmann::json;

TEST(DebugLog, LevelsAndAnswers) {
    struct Case {
        json type;
        const char* level;
    } cases[] = {{nullptr, "INFO"},  {"ERROR", "ERROR"},  {"WARNING", "WARNING"},
                 {"DEBUG", "DEBUG"}, {"warning", "INFO"}, {"TRACE", "INFO"}};
    for (const auto& c : cases) {
        json input{{"message", "line-" + c.type.dump()}};
        if (!c.type.is_null()) {
            input["type"] = c.type;
        }
        testing::internal::CaptureStdout();
        json result = debug::controllers::log(input);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result,
                  json({{"success", true}, {"message", "Wrote to the log file: corvane.log"}}));
        size_t at = out.find("line-" + c.type.dump());
        ASSERT_NE(at, std::string::npos) << out;
        std::string line = out.substr(out.rfind('\n', at) + 1, at);
        EXPECT_NE(line.find(std::string(" ") + c.level + " "), std::string::npos) << line;
    }
}

TEST(DebugLog, MissingMessageAndWrongTypes) {
    for (const json& input : {json(nullptr), json::object(), json{{"message", nullptr}}}) {
        EXPECT_EQ(debug::controllers::log(input),
                  json({{"error",
                         {{"code", "CE_RT_NATRTER"},
                          {"message", "Native method execution error occurred. Required "
                                      "parameter is missing: message"}}}}))
            << input;
    }
    // Left to the router's one exception boundary.
    EXPECT_THROW(debug::controllers::log({{"message", 5}}), kit::WrongType);
    EXPECT_THROW(debug::controllers::log({{"message", "x"}, {"type", 1}}), kit::WrongType);
}
