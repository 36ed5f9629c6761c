#include "support/fakes_machine.h"

using json = nlohmann::json;

namespace testing_support {

std::optional<std::pair<int, int>> FakeDevices::getMousePosition() {
    record("getMousePosition");
    if (!reachable) {
        return std::nullopt;
    }
    return pointer;
}

bool FakeDevices::setMousePosition(int x, int y) {
    record("setMousePosition", {x, y});
    int left = 0;
    for (const auto& display : displays) {
        if (reachable && x >= left && x < left + display.width && y >= 0 && y < display.height) {
            pointer = {x, y};
            return true;
        }
        left += display.width;
    }
    return false;
}

bool FakeDevices::setMouseGrabbing(bool on) {
    record("setMouseGrabbing", on);
    if (!reachable || (!on && !grabbing)) {
        return false;
    }
    grabbing = on;
    return true;
}

bool FakeDevices::sendKey(uint32_t keysym, computer::SendKeyState state) {
    record("sendKey", {keysym, static_cast<int>(state)});
    return reachable;
}

std::vector<computer::DisplayInfo> FakeDevices::getDisplays() {
    record("getDisplays");
    return reachable ? displays : std::vector<computer::DisplayInfo>{};
}

FakeDevices* FakeDevices::install() {
    auto fake = std::make_unique<FakeDevices>();
    FakeDevices* installed = fake.get();
    computer::setDevices(std::move(fake));
    return installed;
}

void FakeDevices::uninstall() {
    computer::setDevices(nullptr);
}

} // namespace testing_support
