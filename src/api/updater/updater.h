#pragma once

#include "core/errors.h"
#include "kit/method_table.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Signed updates of the application: the release manifest is fetched from the configured
// endpoints and checked against the pinned keys, the new files are downloaded beside the old
// ones and checked, and put in place so that a kill at any moment leaves the old version or the
// new one; a new version that does not start is rolled back.
namespace updater {

// --- What start-up hands in -------------------------------------------------------------------

// What a GET brought: the status of the answer (0 when none came: then `code`, a code of the
// NW area, and `detail` say why).
struct Fetched {
    int status = 0;
    errors::StatusCode code = errors::CE_ST_OK;
    std::string detail;
};
// A GET of an https address whose body goes to `sink` as it arrives (false from it ends the
// transfer); `timeoutMs` for the whole of it, 0 for none. TLS is verified; redirects are
// followed to https addresses only.
using Fetch =
    std::function<Fetched(const std::string& url,
                          const std::function<bool(const char*, size_t)>& sink, int64_t timeoutMs)>;
void setFetch(Fetch fetch);

// What start-up does at the end of the process beyond the exit hooks (the tray, the children),
// run before an update's restart makes the process the new version.
void setRestartCleanup(std::function<void()> cleanup);

// --- Start-up ---------------------------------------------------------------------------------

// Start-up, main thread, before the application's files are opened: finishes what an update
// left half done (putting it in place, or rolling it back), puts a staged update in place, and
// starts the watch of a new version's first start. When a new runtime was put in place, the
// process becomes it here (this does not return then). `args` is the command line, `appPath`
// the application directory.
void recover(const std::vector<std::string>& args, const std::string& appPath);

// Start-up, after the configuration is loaded: reads `updater`, and says what is wrong in it.
void init();

// Any thread: the application has started (its server listens in cloud mode, its first page has
// connected in the others, or start-up is done without a server). A new version on trial is
// kept from now on; its watch ends.
void started();
// Any thread, async-signal-safe: the user ends the application (a signal, the window closed)
// while a new version is on trial; that is no failure of the version.
void endedByUser();
// Any thread: a page has connected. The first one is told of a version that was rolled back.
void pageConnected();

// The watch of a new version's first start is the runtime started with these arguments (by
// recover); main hands them here before anything else starts.
bool isWatchCommand(int argc, char** argv);
[[noreturn]] void runWatch(int argc, char** argv);

const kit::MethodTable& methods();

namespace controllers {
void check(const kit::Call& call, std::function<void(nlohmann::json)> reply);
void download(const kit::Call& call, std::function<void(nlohmann::json)> reply);
void install(const kit::Call& call, std::function<void(nlohmann::json)> reply);
} // namespace controllers

// Tests only: forgets the configuration and what was downloaded.
void __reset();

} // namespace updater
