#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Who may use the server: the access token that every native call carries, and the connect
// token (the access token's part after its ".") that admits a WebSocket client.
namespace authbasic {

// Start-up, main thread, before the server starts: draws the tokens and reads `tokenSecurity`.
void init();

// Any thread. The access token; under one-time security only the first call gets it, every
// later call gets "" (the test and the set are one atomic step).
std::string getToken();
std::string getTokenInternal();
std::string getConnectTokenInternal();

// Any thread. Constant-time comparisons; an empty candidate never passes.
bool verifyToken(const std::string& candidate);
bool verifyConnectToken(const std::string& candidate);

// Start-up, after the server has bound its port: writes .tmp/auth_info.json under the data
// directory, readable by the owner only.
void exportAuthInfo();
nlohmann::json __makeAuthInfoPayload();

} // namespace authbasic
