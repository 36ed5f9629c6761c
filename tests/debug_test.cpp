#include "api/debug/debug.h"
#include "core/log.h"
#include "kit/kit.h"
#include "support/native.h"

#include <gtest/gtest.h>

using json = nlohmann::json;
using testing_support::callController;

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
        json result = callController("debug.log", input);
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
        EXPECT_EQ(callController("debug.log", input),
                  json({{"error",
                         {{"code", "CE_RT_NATRTER"},
                          {"message", "Native method execution error occurred. Required "
                                      "parameter is missing: message"}}}}))
            << input;
    }
    // Answered by the router's check against the row, before the controller runs.
    for (const json& input : {json{{"message", 5}}, json{{"message", "x"}, {"type", 1}}}) {
        EXPECT_EQ(callController("debug.log", input),
                  testing_support::errorReply(errors::CE_RT_NATRTER))
            << input;
    }
}
