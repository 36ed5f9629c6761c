#include "api/debug/debug.h"

#include "core/log.h"
#include "kit/kit.h"

namespace debug {
namespace controllers {

nlohmann::json log(const kit::Call& call) {
    const auto& name = call.string("type");
    LogType type = name == "ERROR"     ? ERROR
                   : name == "WARNING" ? WARNING
                   : name == "DEBUG"   ? DEBUG
                                       : INFO;
    debug::log(type, call.string("message"));
    static const nlohmann::json answer = kit::successMessage("Wrote to the log file: corvane.log");
    return answer;
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    static const kit::MethodTable table{
        {"debug.log",
         controllers::log,
         "Writes `message` to the runtime's log at the level `type`.",
         {{"message", text(), required, "The line to write."},
          {"type", choice({"INFO", "WARNING", "ERROR", "DEBUG"}).named("LogLevel"),
           byDefault("INFO"), "The level; a value the log does not know writes at INFO."}},
         message("\"Wrote to the log file: corvane.log\"."),
         kit::Thread::quick},
    };
    return table;
}

} // namespace debug
