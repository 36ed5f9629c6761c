#include "api/window/renderer.h"

#include "core/log.h"
#include "core/process/process.h"

#include <cstdlib>

namespace window {
namespace {

bool isSet(const char* variable) {
    return std::getenv(variable) != nullptr;
}

void setVariable(const char* name, const char* value) {
    // Children copy the environment while they start; it must not change under them.
    auto environment = process::lockEnvironment();
    ::setenv(name, value, 1);
}

} // namespace

const std::vector<RendererStep>& rendererSteps() {
    static const std::vector<RendererStep> steps{
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1", "the DMA-BUF renderer off"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1", "compositing off"},
    };
    return steps;
}

const RendererStep* __nextRendererStep() {
    for (const RendererStep& step : rendererSteps()) {
        if (!isSet(step.variable)) {
            return &step;
        }
    }
    return nullptr;
}

void applyRendererGuards(const std::string& sysRoot) {
    applyNvidiaGuards(sysRoot);
    for (const RendererStep& step : rendererSteps()) {
        const char* value = std::getenv(step.variable);
        if (!value) {
            continue;
        }
        std::string setting = std::string(step.variable) + "=" + value;
        debug::log(debug::INFO, std::string(value) == step.value
                                    ? "The web view starts with " + std::string(step.what) + " (" +
                                          setting + ")."
                                    : "The web view starts with " + setting + ".");
    }
}

void applyNvidiaGuards(const std::string& sysRoot) {
    auto driver = __nvidiaDriver(sysRoot);
    if (!driver) {
        return;
    }
    std::string which = "The proprietary NVIDIA driver" +
                        (driver->empty() ? "" : " (" + *driver + ")") + " is in use";
    struct Guard {
        const char* variable;
        const char* value;
        bool applies;
        const char* why;
    } guards[] = {
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1", true,
         "its DMA-BUF buffers leave WebKit's windows blank"},
        // The driver's explicit sync breaks WebKit's Wayland surfaces (protocol error 71).
        {"__NV_DISABLE_EXPLICIT_SYNC", "1", isSet("WAYLAND_DISPLAY"),
         "its explicit sync ends WebKit's Wayland connection with a protocol error"},
    };
    for (const Guard& guard : guards) {
        if (!guard.applies) {
            continue;
        }
        std::string setting = std::string(guard.variable) + "=" + guard.value;
        if (const char* own = std::getenv(guard.variable)) {
            debug::log(debug::INFO, which + "; " + guard.variable + "=" + own +
                                        " was set before the runtime started and is kept.");
            continue;
        }
        setVariable(guard.variable, guard.value);
        debug::log(debug::INFO, which + ", and " + guard.why + ": the web view starts with " +
                                    setting + ". Set " + guard.variable +
                                    "=0 before starting the application to keep the default.");
    }
}

} // namespace window
