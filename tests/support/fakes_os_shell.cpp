#include "support/fakes_os_shell.h"

namespace testing_support {

bool FakeTrash::moveToTrash(const std::string& path, std::string& reason) {
    record("moveToTrash", path);
    if (!moves) {
        reason = "refused by the test";
    }
    return moves;
}

FakeTrash* FakeTrash::install() {
    auto fake = std::make_unique<FakeTrash>();
    FakeTrash* installed = fake.get();
    os::setTrash(std::move(fake));
    return installed;
}

void FakeTrash::uninstall() {
    os::setTrash(nullptr);
}

} // namespace testing_support
