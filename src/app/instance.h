#pragma once

#include <functional>
#include <string>
#include <vector>

// One instance per user and application: the first launch listens on a private socket, and a
// later one hands it its command line and ends.
namespace instance {

// What a later launch hands over: its arguments (argv without the executable) and the folder
// it was started in.
struct Launch {
    std::vector<std::string> args;
    std::string cwd;
};

enum class Role {
    first,      // this process is the instance: serve() hands it the later launches
    handedOver, // a running instance of this user took the launch: this process ends
    alone,      // no private place to meet (see the reason): this process runs on its own
};

struct Claim {
    Role role = Role::alone;
    std::string reason; // for Role::alone: why
};

// The folder of the socket and its lock: `$XDG_RUNTIME_DIR/<appId>`, else a folder of this
// user's under the temporary folder.
std::string placeFor(const std::string& appId);
// Makes `place` (a folder such as placeFor gives) if it is missing; "" when it is then this user's
// own folder, closed to everyone else, otherwise why it is not.
std::string makePrivatePlace(const std::string& place);

// Start-up, once, before the server listens. Becomes the instance, or hands `launch` to the
// running one (of this user only: the socket's peer is checked) and waits for it to take it, a
// few seconds at most: an instance that does not take it in time leaves this launch alone. A
// socket left by an instance that was killed is taken over.
Claim claim(const std::string& appId, const Launch& launch);

// Any thread, and from a signal handler, as the process ends: the instance's socket, its lock
// and their folder are removed (nothing when this process is not the instance).
void release();

// After claim() answered Role::first: later launches are passed to `onLaunch` on a thread of
// the instance's own, one at a time, in the order they were handed over. Their connections are
// served side by side on another, each for a moment only, so that one that says nothing holds
// up no other.
void serve(std::function<void(const Launch&)> onLaunch);

} // namespace instance
