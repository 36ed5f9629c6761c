#pragma once

#include "core/errors.h"
#include "support/fakes_fs.h"
#include "support/native.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace testing_support {

// The runtime with the native API on (cloud mode, no server) and a scratch directory of real
// files, `dir`, for the filesystem methods. `events` records every event; it outlives the
// runtime's reset, which stops the readers and watchers that send to it.
class FsTest : public RuntimeTest {
protected:
    TempDir dir;
    EventWaiter events;

    void SetUp() override {
        RuntimeTest::SetUp();
        startWith("");
    }

    // Restarts the runtime with `extra` (JSON members, without braces) in its configuration.
    void startWith(const std::string& extra) {
        start(R"({"defaultMode": "cloud", "enableNativeAPI": true)" +
              (extra.empty() ? std::string() : ", " + extra) + "}");
        // The runtime's reset forgets the sink it found.
        events::setSink(&events);
    }

    std::string path(const std::string& name) const { return (dir.path() / name).string(); }

    static nlohmann::json ok(nlohmann::json value) {
        return {{"returnValue", std::move(value)}, {"success", true}};
    }
    static nlohmann::json ok() { return {{"success", true}}; }
    static nlohmann::json message(const std::string& text) {
        return {{"message", text}, {"success", true}};
    }
};

// Runs `check` as the unprivileged user "nobody" in a child process (so that permission bits
// apply even when the tests run as root); its result.
bool asUnprivileged(const std::function<bool()>& check);

} // namespace testing_support
