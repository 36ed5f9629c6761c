#pragma once

#include "api/computer/computer.h"
#include "support/fakes.h"

#include <vector>

namespace testing_support {

// A desktop of displays side by side, a pointer and a keyboard that only remember. The pointer
// starts at 0, 0 and moves only onto a display; grabbing and keys succeed while `reachable`.
class FakeDevices : public computer::Devices, public Recorder {
public:
    bool reachable = true;
    std::pair<int, int> pointer{0, 0};
    bool grabbing = false;
    std::vector<computer::DisplayInfo> displays{{1280, 800, 96, 24, 60.0}};

    std::optional<std::pair<int, int>> getMousePosition() override;
    bool setMousePosition(int x, int y) override;
    bool setMouseGrabbing(bool on) override;
    bool sendKey(uint32_t keysym, computer::SendKeyState state) override;
    std::vector<computer::DisplayInfo> getDisplays() override;

    static FakeDevices* install();
    static void uninstall();
};

} // namespace testing_support
