#pragma once

#include "kit/method_table.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace computer {

enum SendKeyState { press = 0, down = 1, up = 2 };

struct DisplayInfo {
    int width = 0; // pixels
    int height = 0;
    int dpi = 0;
    int bpp = 0;
    double refreshRate = 0; // hertz, 0 when the display does not say
};

// The window system's pointer, keyboard and displays. Every member is called on the main
// thread. Positions are in the window system's global screen coordinates.
class Devices {
public:
    virtual ~Devices() = default;
    // Nothing when no pointer can be reached (no display).
    virtual std::optional<std::pair<int, int>> getMousePosition() = 0;
    // False when no pointer can be reached, or when the point lies on no display.
    virtual bool setMousePosition(int x, int y) = 0;
    // On: holds the pointer inside the main window. Off: lets it go. False when there is no
    // pointer or main window to hold, or when turned off while not on.
    virtual bool setMouseGrabbing(bool grabbing) = 0;
    // `keysym` is an X keysym. False when no keyboard can be reached or none of its keys makes
    // the keysym.
    virtual bool sendKey(uint32_t keysym, SendKeyState state) = 0;
    // The active displays in the window system's order; empty without a display.
    virtual std::vector<DisplayInfo> getDisplays() = 0;
};

// Start-up, main thread (tests: while no call runs). Without one installed, the pointer, the
// keyboard and the displays are unavailable.
void setDevices(std::unique_ptr<Devices> devices);
Devices& devices();

// Any thread. "x64", "arm", "itanium", "ia32" or "unknown".
std::string getArch();

// The X keysym of a key code of the key table; nothing for a code outside it.
std::optional<uint32_t> __keysymFor(int64_t keyCode);

const kit::MethodTable& methods();

// Mouse, keyboard and displays run on the main thread; the machine facts on the server thread.
namespace controllers {
nlohmann::json getMemoryInfo(const kit::Call& call);
nlohmann::json getArch(const kit::Call& call);
nlohmann::json getKernelInfo(const kit::Call& call);
nlohmann::json getOSInfo(const kit::Call& call);
nlohmann::json getCPUInfo(const kit::Call& call);
nlohmann::json getGPUs(const kit::Call& call);
nlohmann::json getDisplays(const kit::Call& call);
nlohmann::json getDisks(const kit::Call& call);
nlohmann::json getMousePosition(const kit::Call& call);
nlohmann::json getHostname(const kit::Call& call);
nlohmann::json getMachineId(const kit::Call& call);
nlohmann::json setMousePosition(const kit::Call& call);
nlohmann::json setMouseGrabbing(const kit::Call& call);
nlohmann::json sendKey(const kit::Call& call);
nlohmann::json getNetworkInterfaces(const kit::Call& call);
} // namespace controllers

} // namespace computer
