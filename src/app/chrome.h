#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Chrome mode: the application in a Chromium-family browser started in application mode, with
// a profile of its own in the application's data directory.
namespace chrome {

// Main thread: finds the browser and asks it to open `url` of `options` (the chrome mode's
// options). False when no browser was found; a browser that fails after being found is not
// noticed. The browser ends with the runtime.
bool init(const nlohmann::json& options);

// The browser to run: `browserBinaryLinux` (else `browserBinary`) of `options` with its path
// constants expanded, else the first of the built-in candidates that is a regular file; "" when
// none is.
std::string __findChrome(const nlohmann::json& options);
// The shell command line that starts `browser` for `options`.
std::string __buildCommand(const std::string& browser, const nlohmann::json& options);

// Tests only: the built-in candidates, in order.
const std::vector<std::string>& __candidates();
void __setCandidates(std::vector<std::string> candidates);

} // namespace chrome
