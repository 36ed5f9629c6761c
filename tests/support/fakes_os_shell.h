#pragma once

#include "api/os/shell.h"
#include "support/fakes.h"

namespace testing_support {

// A trash that moves nothing: moveToTrash() records the path and answers `moves`.
class FakeTrash : public os::Trash, public Recorder {
public:
    bool moves = true;
    bool moveToTrash(const std::string& path, std::string& reason) override;

    static FakeTrash* install();
    static void uninstall();
};

} // namespace testing_support
