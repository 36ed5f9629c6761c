#include "api/app/app.h"

#include "api/app/autostart.h"
#include "core/config/settings.h"
#include "core/event_dispatch.h"
#include "core/process/exit.h"
#include "kit/kit.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

using json = nlohmann::json;

namespace app {
namespace {

std::function<void()> killCleanup;
// Written once at start-up, before the server thread reads it.
json launch =
    json{{"args", json::array()}, {"cwd", ""}, {"urls", json::array()}, {"files", json::array()}};

// One line of standard input without its line feed; nothing at the end of the input or on a
// read error. Read with the C library, whose buffer keeps what follows the line for the next
// call.
std::optional<std::string> readLine() {
    std::string line;
    for (;;) {
        int c = std::getc(stdin);
        if (c == EOF) {
            if (std::ferror(stdin) && errno == EINTR) {
                std::clearerr(stdin);
                continue;
            }
            std::clearerr(stdin);
            return line.empty() ? std::nullopt : std::optional<std::string>(std::move(line));
        }
        if (c == '\n') {
            return line;
        }
        line += static_cast<char>(c);
    }
}

// Writes `data` whole and flushes; a stream that cannot take it (a closed pipe, a full disk)
// is the caller's error, not a success.
void writeWhole(std::FILE* stream, const std::string& data, const char* name) {
    errno = 0;
    bool ok = std::fwrite(data.data(), 1, data.size(), stream) == data.size();
    ok = std::fflush(stream) == 0 && ok;
    if (!ok) {
        std::clearerr(stream);
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                std::string("writing to ") + name);
    }
}

} // namespace

void setKillCleanup(std::function<void()> cleanup) {
    killCleanup = std::move(cleanup);
}

void setLaunch(json next) {
    launch = std::move(next);
}

namespace controllers {

json exit(const json& input) {
    // An exit status is one byte: 256 would reach the parent as 0, a success it never was, so
    // codes outside 0..255 are refused like any other wrong member.
    app::exit(kit::optional<uint8_t>(input, "code", 0));
}

json killProcess(const json&) {
    if (killCleanup) {
        killCleanup();
    }
    // The runtime's own signal handling ends the process with 128 + SIGINT.
    ::kill(::getpid(), SIGINT);
    return kit::success();
}

json getProcessId(const json&) {
    return kit::success(app::getProcessId());
}

json getConfig(const json&) {
    return kit::success(settings::getConfig());
}

json getLaunch(const json&) {
    return kit::success(launch);
}

json broadcast(const json& input) {
    if (auto missing = kit::require(input, {"event"})) {
        return *missing;
    }
    events::dispatchToAllApps(kit::get<std::string>(input, "event"),
                              kit::optional<json>(input, "data", nullptr));
    return kit::success();
}

json readProcessInput(const json& input) {
    bool readAll = kit::optional<bool>(input, "readAll", false);
    std::string text;
    while (auto line = readLine()) {
        if (line->empty()) {
            break;
        }
        text += *line;
        if (!readAll) {
            break;
        }
        text += '\n';
    }
    return kit::success(std::move(text));
}

json writeProcessOutput(const json& input) {
    if (auto missing = kit::require(input, {"data"})) {
        return *missing;
    }
    writeWhole(stdout, kit::get<std::string>(input, "data"), "the standard output");
    return kit::successMessage("Wrote data to stdout");
}

json writeProcessError(const json& input) {
    if (auto missing = kit::require(input, {"data"})) {
        return *missing;
    }
    writeWhole(stderr, kit::get<std::string>(input, "data"), "the standard error");
    return kit::successMessage("Wrote data to stderr");
}

} // namespace controllers

const kit::MethodTable& methods() {
    static const kit::MethodTable table{
        {"app.broadcast", controllers::broadcast, kit::Thread::quick},
        {"app.exit", controllers::exit},
        {"app.getConfig", controllers::getConfig, kit::Thread::quick},
        {"app.getAutostart", controllers::getAutostart},
        {"app.getLaunch", controllers::getLaunch, kit::Thread::quick},
        {"app.getProcessId", controllers::getProcessId, kit::Thread::quick},
        {"app.killProcess", controllers::killProcess},
        {"app.readProcessInput", controllers::readProcessInput},
        {"app.setAutostart", controllers::setAutostart},
        {"app.writeProcessError", controllers::writeProcessError},
        {"app.writeProcessOutput", controllers::writeProcessOutput},
    };
    return table;
}

} // namespace app
