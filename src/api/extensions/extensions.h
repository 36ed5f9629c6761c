#pragma once

#include "kit/method_table.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Extensions: programs the application lists in its configuration, started as children of the
// runtime at start-up. Each gets its connection details on its standard input and connects back
// to the server as an extension client, admitted by its id.
namespace extensions {

// Any thread. Records an extension id as loaded, so that its connection is admitted.
void loadOne(const std::string& id);
// Any thread: the loaded ids in the order recorded, duplicates included.
std::vector<std::string> getLoaded();
// Any thread: exact, case-sensitive.
bool isLoaded(const std::string& id);
bool isInitialized();

// Start-up, main thread, after the server has started: starts the configured extensions
// (`commandLinux`, else `command`, through the shell), hands each its connection details and
// records its id; then asks them to stop when the runtime exits through app::exit.
void init();
// Asks every extension process to stop (SIGINT to its process group); does not wait.
void exitProcesses();

// {"cvConnectToken", "cvExtensionId", "cvPort", "cvToken"}: what an extension reads on its
// standard input.
nlohmann::json __buildExtensionProcessInput(const std::string& id);

// Tests only: forgets the loaded ids and the processes, as in a new process.
void __reset();

const kit::MethodTable& methods();

namespace controllers {
nlohmann::json dispatch(const kit::Call& call);
nlohmann::json broadcast(const kit::Call& call);
nlohmann::json getStats(const kit::Call& call);
} // namespace controllers

} // namespace extensions
