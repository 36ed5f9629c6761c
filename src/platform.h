#pragma once

// The platform back ends of this build (the window, dialogs, ...): each service is a narrow
// interface of its module with a default that reports the service as unavailable.
namespace platform {

// Start-up, main thread, first: installs this build's back ends.
void installBackends();

} // namespace platform
