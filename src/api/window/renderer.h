#pragma once

#include <optional>
#include <string>
#include <vector>

// What keeps a web view from staying blank where the graphics stack fails it (the proprietary
// NVIDIA driver, some Wayland set-ups): the variables that switch WebKitGTK to safer ways of
// drawing. WebKit reads them once per process, before its first web view, so each takes effect
// only in a process that starts with it.
namespace window {

struct RendererStep {
    const char* variable;
    const char* value;
    // What it does, for the log: "the DMA-BUF renderer off".
    const char* what;
};

// The steps, safest last: the DMA-BUF renderer off, then compositing off.
const std::vector<RendererStep>& rendererSteps();
// The first step whose variable is not set in the environment (by an earlier step, a guard or
// the user, whose choice stands); null when none is left.
const RendererStep* __nextRendererStep();

// Start-up, window mode, before WebKit starts: with the proprietary NVIDIA driver in use (as
// `sysRoot`, the sysfs mount, shows it), the web view renders without DMA-BUF, and on Wayland
// without the driver's explicit sync, each unless the user set its variable; the log says what
// was set and why.
void applyRendererGuards(const std::string& sysRoot = "/sys");
// The NVIDIA part of applyRendererGuards, without the log of the variables set.
void applyNvidiaGuards(const std::string& sysRoot);
// The proprietary NVIDIA driver's version when it is in use ("" when its version is unknown);
// nothing when it is not (nouveau is not it).
std::optional<std::string> __nvidiaDriver(const std::string& sysRoot);

// Why the main window's page was never shown, once its loop has ended without it (init returned
// false), and the step to start again with; nothing when the window did not go blank. `step` is
// null when every step was taken: the window mode failed.
struct Blank {
    std::string why;
    const RendererStep* step = nullptr;
};
std::optional<Blank> blankWindow();

} // namespace window
