#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The runtime's log: one file (or none) that every part of the runtime writes to.
namespace debug {

enum LogType { INFO, ERROR, WARNING, DEBUG };

// Any thread. One line through the default logger, under the process-wide logging lock.
void log(LogType type, const std::string& message);

// Main thread, first thing at start-up: the lines logged before the configuration is read go to
// standard output in the same format as every later line.
void configureEarly();

// Main thread, once, after the server has started: applies the `logging` option (an object with
// `enabled`, `writeToLogFile` and `format`; anything else means the defaults). The log file is
// `logFile`.
void configureLogger(const nlohmann::json& logging, const std::string& logFile);

} // namespace debug
