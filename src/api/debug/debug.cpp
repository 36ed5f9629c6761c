#include "api/debug/debug.h"

#include "core/log.h"
#include "kit/kit.h"

namespace debug {
namespace controllers {

nlohmann::json log(const nlohmann::json& input) {
    if (auto missing = kit::require(input, {"message"})) {
        return *missing;
    }
    auto message = kit::get<std::string>(input, "message");
    auto name = kit::optional<std::string>(input, "type", "INFO");
    LogType type = name == "ERROR"     ? ERROR
                   : name == "WARNING" ? WARNING
                   : name == "DEBUG"   ? DEBUG
                                       : INFO;
    debug::log(type, message);
    static const nlohmann::json answer = kit::successMessage("Wrote to the log file: corvane.log");
    return answer;
}

} // namespace controllers

const kit::MethodTable& methods() {
    static const kit::MethodTable table{
        {"debug.log", controllers::log, kit::Thread::quick},
    };
    return table;
}

} // namespace debug
