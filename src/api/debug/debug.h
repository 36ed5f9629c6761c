#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace debug {

enum LogType { INFO, ERROR, WARNING, DEBUG };

// Any thread. One line through the default logger, under the process-wide logging lock.
void log(LogType type, const std::string& message);

// Main thread, once, after the server has started: applies the `logging` option.
void configureLogger();

namespace controllers {
nlohmann::json log(const nlohmann::json& input);
} // namespace controllers

} // namespace debug
