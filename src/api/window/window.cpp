#include "api/window/window.h"

#include "server/kit.h"

using json = nlohmann::json;

namespace window {
namespace {

// What a build without a window system, or a process before start-up, has.
class NoWindow : public Backend {
public:
    bool run(const json&) override { return false; }
    void setTitle(const std::string&) override {}
    std::string getTitle() override { return ""; }
};

std::unique_ptr<Backend>& installed() {
    static std::unique_ptr<Backend> current = std::make_unique<NoWindow>();
    return current;
}

bool& isInstalled() {
    static bool value = false;
    return value;
}

} // namespace

void setBackend(std::unique_ptr<Backend> next) {
    isInstalled() = next != nullptr;
    installed() = next ? std::move(next) : std::make_unique<NoWindow>();
}

bool hasBackend() {
    return isInstalled();
}

Backend& backend() {
    return *installed();
}

bool init(const json& options) {
    return backend().run(options);
}

bool isSavedStateLoaded() {
    return false;
}

namespace controllers {

json setTitle(const json& input) {
    backend().setTitle(kit::optional<std::string>(input, "title", ""));
    return kit::success();
}

json getTitle(const json&) {
    return kit::success(backend().getTitle());
}

} // namespace controllers

const kit::MethodTable& methods() {
    using kit::Thread;
    static const kit::MethodTable table{
        {"window.getTitle", controllers::getTitle, Thread::main},
        {"window.setTitle", controllers::setTitle, Thread::main},
    };
    return table;
}

} // namespace window
