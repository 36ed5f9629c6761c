#pragma once

#include "kit/permission.h"

#include <memory>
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

// Any thread. Constant-time comparisons; an empty candidate never passes. The connect token of a
// window's token passes verifyConnectToken too: its pages connect with it.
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

// A window other than the main one gives its pages a token of its own, drawn like the process's
// and never handed out any other way, bound to the window and to the set of methods its pages
// may call. The process's token (the main window's pages, extensions, the auth info file) is held
// by no window and keeps the application's lists.
struct Holder {
    // Empty for the process's token.
    std::string windowId;
    // Null: the application's lists.
    std::shared_ptr<const permission::MethodSet> methods;
};
// Any thread. A new token for the window `windowId`, replacing any it had.
std::string issueWindowToken(const std::string& windowId,
                             std::shared_ptr<const permission::MethodSet> methods);
// Any thread. The window's token stops admitting calls and connections.
void revokeWindowToken(const std::string& windowId);
// Any thread. Who holds the access token `candidate`; nothing for a token of nobody (compared in
// constant time, as verifyToken does).
std::optional<Holder> identify(const std::string& candidate);
// Any thread. The window whose connect token `candidate` is: "" for the process's; nothing for
// the connect token of nobody.
std::optional<std::string> windowOfConnectToken(const std::string& candidate);

// Start-up, after the server has bound its port: writes .tmp/auth_info.json under the data
// directory, readable by the owner only.
void exportAuthInfo();
nlohmann::json __makeAuthInfoPayload();

} // namespace authbasic
