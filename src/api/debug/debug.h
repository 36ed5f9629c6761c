#pragma once

#include "server/method_table.h"

#include <nlohmann/json.hpp>
#include <string>

namespace debug {

enum LogType { INFO, ERROR, WARNING, DEBUG };

// Any thread. One line through the default logger, under the process-wide logging lock.
void log(LogType type, const std::string& message);

// Main thread, once, after the server has started: applies the `logging` option (an object with
// `enabled`, `writeToLogFile` and `format`; anything else means the defaults). The log file is
// `logFile`.
void configureLogger(const nlohmann::json& logging, const std::string& logFile);

const kit::MethodTable& methods();

namespace controllers {
nlohmann::json log(const nlohmann::json& input);
} // namespace controllers

} // namespace debug
