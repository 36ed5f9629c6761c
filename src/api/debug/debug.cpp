#include "api/debug/debug.h"

#include "errors.h"
#include "helpers.h"
#include "settings.h"

#include <easylogging++.h>
#include <mutex>

INITIALIZE_EASYLOGGINGPP

namespace debug {
namespace {

// The logging library is built without its own locking; this lock serialises every line and
// the one reconfiguration.
std::mutex& logLock() {
    static std::mutex lock;
    return lock;
}

template <typename T>
T optionMember(const nlohmann::json& object, const char* key, T fallback) {
    if (!object.is_object()) {
        return fallback;
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    try {
        return it->get<T>();
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
}

} // namespace

void log(LogType type, const std::string& message) {
    std::lock_guard<std::mutex> guard(logLock());
    switch (type) {
    case INFO:
        LOG(INFO) << message;
        break;
    case ERROR:
        LOG(ERROR) << message;
        break;
    case WARNING:
        LOG(WARNING) << message;
        break;
    default:
        LOG(DEBUG) << message;
        break;
    }
}

void configureLogger() {
    nlohmann::json logging = settings::getOptionForCurrentMode("logging");
    bool enabled = optionMember(logging, "enabled", true);
    bool writeToLogFile = optionMember(logging, "writeToLogFile", true);
    std::string format =
        optionMember<std::string>(logging, "format", "%level %datetime %msg %loc %user@%host");

    el::Configurations config;
    config.setToDefault();
    for (auto level : {el::Level::Trace, el::Level::Debug, el::Level::Fatal, el::Level::Error,
                       el::Level::Warning, el::Level::Verbose, el::Level::Info}) {
        config.set(level, el::ConfigurationType::Format, format);
        if (writeToLogFile) {
            config.set(level, el::ConfigurationType::Filename,
                       settings::joinAppDataPath("/corvanejs.log"));
        }
        config.set(level, el::ConfigurationType::ToFile, writeToLogFile ? "true" : "false");
        config.set(level, el::ConfigurationType::Enabled, enabled ? "true" : "false");
    }
    std::lock_guard<std::mutex> guard(logLock());
    el::Loggers::reconfigureLogger("default", config);
}

namespace controllers {

nlohmann::json log(const nlohmann::json& input) {
    if (!helpers::hasField(input, "message")) {
        return {{"error", errors::makeMissingArgErrorPayload("message")}};
    }
    std::string message = input["message"].get<std::string>();
    LogType type = INFO;
    if (helpers::hasField(input, "type")) {
        std::string name = input["type"].get<std::string>();
        if (name == "ERROR") {
            type = ERROR;
        } else if (name == "WARNING") {
            type = WARNING;
        } else if (name == "DEBUG") {
            type = DEBUG;
        }
    }
    debug::log(type, message);
    return {{"success", true}, {"message", "Wrote to the log file: corvane.log"}};
}

} // namespace controllers
} // namespace debug
