#pragma once

#include "app/platform.h"

#include <nlohmann/json.hpp>
#include <string>

// The runtime's fixed start-up sequence and the presentation of its mode: the one way the
// executable, and the tests that run a runtime inside their own process, start it.
namespace runtime {

struct StartOptions {
    // SIGINT and SIGTERM end the process through the clean-up (off in tests, which own their
    // process).
    bool handleSignals = true;
    // Installs the window system's back ends once the mode is known (true in window mode) and
    // returns what is missing when it cannot (platform::loadBackends). Without it the services
    // keep what is installed already (tests install their own).
    platform::Backends (*loadBackends)(bool windowMode) = nullptr;
};

// Main thread. Everything before the mode is presented, in its fixed order: the command line
// `args` (argv, the executable first), resources, configuration, tokens, permissions, storage,
// environment variables, the clean-up handlers, the server, the logger, the exported connection
// details and the extensions. A fatal start-up error ends the process with status 1.
void start(const nlohmann::json& args, const StartOptions& options = {});

// Main thread, after start. Presents the application in its mode, with the fallback chain;
// returns only in window mode, after the window has closed.
void present();

// Any thread after start: the address the mode opens (the server's URL when it runs).
std::string getNavigationUrl();

// Tests only: forgets the state start left (the server, mounts, configuration), as a new
// process would have none.
void __reset();

} // namespace runtime
