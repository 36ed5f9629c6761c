#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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

// Browser and chrome modes: the user's browser comes in through a one-time launch code, handed
// to it in a file only this user can read, and gets the session secret for it as a cookie, which
// the token scripts and the handshake of its pages then require. Both are drawn by init.
// Start-up: the launch code.
std::string getLaunchCode();
// Any thread: the session secret, for the launch code and only once (compared in constant time);
// nothing for any other code, and for the launch code after its first use.
std::optional<std::string> redeemLaunchCode(std::string_view candidate);
// Any thread: whether `candidate` is the session secret.
bool verifySession(std::string_view candidate);

// Start-up, after the server has bound its port: writes .tmp/auth_info.json under the data
// directory, readable by the owner only.
void exportAuthInfo();
nlohmann::json __makeAuthInfoPayload();

} // namespace authbasic
