#include "core/log.h"

#include "core/text/json_read.h"

#include <atomic>
#include <easylogging++.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

INITIALIZE_EASYLOGGINGPP

namespace debug {
namespace {

// The logging library is built without its own locking; this lock serialises every line and
// the one reconfiguration.
std::mutex& logLock() {
    static std::mutex lock;
    return lock;
}

// False once the logger is configured off: a line then costs a load, not the lock and the
// library's writer (debug.log is called in a page's tight loops).
std::atomic<bool> loggerOn{true};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The logging library takes %user and %host from the USER and HOSTNAME variables, which
// shells rarely export (HOSTNAME almost never): the real names are put into the format instead.
std::string withUserAndHost(std::string format) {
    struct passwd* entry = ::getpwuid(::geteuid());
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        host[0] = '\0';
    }
    replaceAll(format, "%user", entry && entry->pw_name ? entry->pw_name : "unknown-user");
    replaceAll(format, "%host", host[0] ? host : "unknown-host");
    return format;
}

// One line: when, how grave, what. The source location would name the logging statement in this
// file on the build machine, the same for every line, and the user and host are the same for
// every line of a run: a format may still ask for them.
const char* const kFormat = "%datetime %level %msg";

} // namespace

void configureEarly() {
    configureLogger({{"writeToLogFile", false}}, "");
}

void log(LogType type, const std::string& message) {
    if (!loggerOn.load(std::memory_order_relaxed)) {
        return;
    }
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

void configureLogger(const nlohmann::json& logging, const std::string& logFile) {
    bool enabled = helpers::member(logging, "enabled", true);
    // A logger that is off does not even create its file.
    bool writeToLogFile = helpers::member(logging, "writeToLogFile", true) && enabled;
    std::string format = withUserAndHost(helpers::member<std::string>(logging, "format", kFormat));

    el::Configurations config;
    config.setToDefault();
    for (auto level : {el::Level::Trace, el::Level::Debug, el::Level::Fatal, el::Level::Error,
                       el::Level::Warning, el::Level::Verbose, el::Level::Info}) {
        config.set(level, el::ConfigurationType::Format, format);
        if (writeToLogFile) {
            config.set(level, el::ConfigurationType::Filename, logFile);
        }
        config.set(level, el::ConfigurationType::ToFile, writeToLogFile ? "true" : "false");
        config.set(level, el::ConfigurationType::Enabled, enabled ? "true" : "false");
    }
    std::lock_guard<std::mutex> guard(logLock());
    el::Loggers::reconfigureLogger("default", config);
    loggerOn = enabled;
}

} // namespace debug
