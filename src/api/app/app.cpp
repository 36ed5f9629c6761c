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
// is the caller's error, not a success: the system's error then.
std::error_code writeWhole(std::FILE* stream, const std::string& data) {
    errno = 0;
    bool ok = std::fwrite(data.data(), 1, data.size(), stream) == data.size();
    ok = std::fflush(stream) == 0 && ok;
    if (ok) {
        return {};
    }
    std::clearerr(stream);
    return std::error_code(errno ? errno : EIO, std::generic_category());
}

} // namespace

void setKillCleanup(std::function<void()> cleanup) {
    killCleanup = std::move(cleanup);
}

void setLaunch(json next) {
    launch = std::move(next);
}

namespace controllers {

json exit(const kit::Call& call) {
    app::exit(static_cast<uint8_t>(call.integer("code")));
}

json killProcess(const kit::Call&) {
    if (killCleanup) {
        killCleanup();
    }
    // The runtime's own signal handling ends the process with 128 + SIGINT.
    ::kill(::getpid(), SIGINT);
    return kit::success();
}

json getProcessId(const kit::Call&) {
    return kit::success(app::getProcessId());
}

json getConfig(const kit::Call&) {
    return kit::success(settings::getConfig());
}

json getLaunch(const kit::Call&) {
    return kit::success(launch);
}

json broadcast(const kit::Call& call) {
    events::dispatchToAllApps(call.string("event"), call.value("data"));
    return kit::success();
}

json readProcessInput(const kit::Call& call) {
    bool readAll = call.boolean("readAll");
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

json writeProcessOutput(const kit::Call& call) {
    if (auto error = writeWhole(stdout, call.string("data"))) {
        return kit::systemError("Writing to the standard output", error);
    }
    return kit::successMessage("Wrote data to stdout");
}

json writeProcessError(const kit::Call& call) {
    if (auto error = writeWhole(stderr, call.string("data"))) {
        return kit::systemError("Writing to the standard error", error);
    }
    return kit::successMessage("Wrote data to stderr");
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    using kit::Thread;
    using namespace controllers;
    static const kit::MethodTable table{
        {"app.broadcast",
         broadcast,
         "Sends an event to every page (this one too), not to extensions.",
         {{"event", text(), required, "The event's name."},
          {"data", any(), optional, "The event's data; null when absent."}},
         ok(),
         Thread::quick},
        // An exit status is one byte: 256 would reach the parent as 0, a success it never was,
        // so codes outside 0..255 are refused like any other wrong member.
        {"app.exit",
         exit,
         "Ends the runtime: the server stops listening, extensions are asked to stop (SIGINT) "
         "and given up to a second to end, and the process ends with `code` as its status.",
         {{"code", integer(0, 255).named("ExitStatus", "A process's exit status: 0 to 255."),
           byDefault(0), "The exit status."}},
         exits("Nothing: the runtime has gone.")},
        {"app.getConfig",
         getConfig,
         "The configuration in effect, command-line overrides included.",
         {},
         value(map(any()), "The configuration's keys and values."),
         Thread::quick},
        {"app.getLaunch",
         getLaunch,
         "The launch that started the runtime, in the form of the appOpen event that a later "
         "launch of a single-instance application sends.",
         {},
         value(kit::dataOf("appOpen")),
         Thread::quick},
        {"app.getAutostart",
         getAutostart,
         "Whether the desktop starts the application when the user logs in: the user's XDG "
         "autostart entry, else the system's, that is neither hidden nor switched off.",
         {},
         value(boolean(), "True when it starts at login.")},
        {"app.getProcessId",
         getProcessId,
         "The runtime's process id.",
         {},
         value(integer(0), "The process id."),
         Thread::quick},
        {"app.killProcess",
         killProcess,
         "Interrupts the runtime at once: it sends itself SIGINT and ends with status 130, "
         "without stopping the server or asking extensions first.",
         {},
         exits("Nothing to rely on: the runtime has gone.")},
        {"app.readProcessInput",
         readProcessInput,
         "A line of the runtime's standard input without its line feed; \"\" at the end of the "
         "input. It waits for its line on the call thread: meanwhile no other native call of "
         "any page or extension is answered.",
         {{"readAll", boolean(), byDefault(false),
           "Every line up to an empty one instead, each followed by a line feed."}},
         value(text(), "What was read.")},
        {"app.setAutostart",
         setAutostart,
         "Starts the application when the user logs in, or no longer: an XDG autostart entry "
         "($XDG_CONFIG_HOME/autostart/ID.desktop) that runs its installed launcher or this "
         "executable, removed again (or, over the system's entry, switched off). CE_AP_UNLTOAS "
         "when the entry cannot be written or removed.",
         {{"enabled", boolean(), required, "Start at login (true) or not (false)."}},
         ok()},
        {"app.writeProcessError",
         writeProcessError,
         "Writes exactly `data` (no line feed added) to the runtime's standard error and "
         "flushes it; a stream that cannot take it (closed) answers CE_RT_NATRTER.",
         {{"data", text(), required, "What to write."}},
         message("\"Wrote data to stderr\".")},
        {"app.writeProcessOutput",
         writeProcessOutput,
         "Writes exactly `data` (no line feed added) to the runtime's standard output and "
         "flushes it; a stream that cannot take it (closed) answers CE_RT_NATRTER.",
         {{"data", text(), required, "What to write."}},
         message("\"Wrote data to stdout\".")},
    };
    return table;
}

} // namespace app
