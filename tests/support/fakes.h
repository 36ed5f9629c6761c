#pragma once

#include "core/event_dispatch.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Recording stand-ins for the platform services and the event sink, for controller tests that
// need no display and no socket. Each fake is installed for as long as it lives.
namespace testing_support {

// One call a fake received: its name, its arguments, and whether it ran on the main thread.
struct Recorded {
    std::string call;
    nlohmann::json args;
    bool onMainThread = false;
};

class Recorder {
public:
    std::vector<Recorded> calls() const;
    // The names of the calls so far, in order.
    std::vector<std::string> names() const;

protected:
    void record(const std::string& call, nlohmann::json args = nullptr);

private:
    mutable std::mutex lock_;
    std::vector<Recorded> calls_;
};

// Every event sent while it lives: {"to": "apps" | "extensions" | "extension:ID", "message"}.
class RecordingSink : public events::Sink {
public:
    RecordingSink();
    ~RecordingSink() override;

    void toApps(const nlohmann::json& message) override;
    void toExtensions(const nlohmann::json& message) override;
    bool toExtension(const std::string& extensionId, const nlohmann::json& message) override;

    std::vector<nlohmann::json> sent() const;
    // The `data` of every event named `event` that went to the pages.
    std::vector<nlohmann::json> toAppsNamed(const std::string& event) const;
    // Extension ids that toExtension() reports as connected.
    std::vector<std::string> connectedExtensions;

private:
    mutable std::mutex lock_;
    std::vector<nlohmann::json> sent_;
    events::Sink* previous_;
};

// A fake installed into its module for as long as this lives; the module's default back end comes
// back afterwards. Each fake has static install() (returning the installed fake, which the module
// owns) and uninstall().
//
//     testing_support::Use<FakeWindow> window;          // support/fakes_window.h
//     callNative("window.setTitle", {{"title", "x"}});
//     EXPECT_EQ(window->names(), ...);
template <typename Fake>
class Use {
public:
    Use() : fake_(Fake::install()) {}
    ~Use() { Fake::uninstall(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    Fake* operator->() const { return fake_; }
    Fake& operator*() const { return *fake_; }

private:
    Fake* fake_;
};

} // namespace testing_support
