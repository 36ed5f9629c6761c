#pragma once

#include <string>

// Who may use the server: the access token of native calls and the connect token of the
// WebSocket handshake.
namespace authbasic {

void init();
void exportAuthInfo();

} // namespace authbasic
