#pragma once

#include "kit/row.h"

#include <string>
#include <vector>

namespace settings {

// Any thread. The client globals script (`var CV_OS='Linux';...`), built afresh on every call
// from the configuration and the state of every module it reports.
std::string getGlobalVars();
// Main thread. The globals a window other than the main one injects into its pages: its own
// token, and CV_WINDOWID.
std::string getWindowGlobalVars(const std::string& windowId, const std::string& token);
// Any thread. The globals as the server serves them, alone and in front of the client library:
// inert in a page whose globals the window injected (CV_GINJECTED), so a reload's script tag never
// replaces the injected access token with the empty one of a later one-time globals script.
// Without `withToken` CV_TOKEN is empty and the one-time token is not handed out.
std::string getServedGlobalVars(bool withToken);
// What the globals script declares, for the client's declarations and the reference: every
// global a page may read (those the application's globalVariables add besides).
const std::vector<kit::Member>& describeGlobals();

} // namespace settings
