#include "core/event_dispatch.h"

#include <atomic>

using json = nlohmann::json;

namespace events {
namespace {
std::atomic<Sink*> sink{nullptr};
} // namespace

Sink* setSink(Sink* next) {
    return sink.exchange(next);
}

// The data is moved in, not copied: a child's output passes through here a chunk at a time.
json __makeEventPayload(const std::string& event, json data) {
    json message(json::value_t::object);
    message["event"] = event;
    message["data"] = std::move(data);
    return message;
}

void dispatch(const std::string& event, json data) {
    if (Sink* target = sink.load()) {
        target->toAll(__makeEventPayload(event, std::move(data)));
    }
}

void dispatchToAllApps(const std::string& event, const json& data) {
    if (Sink* target = sink.load()) {
        target->toApps(__makeEventPayload(event, data));
    }
}

void dispatchToAllExtensions(const std::string& event, const json& data) {
    if (Sink* target = sink.load()) {
        target->toExtensions(__makeEventPayload(event, data));
    }
}

bool dispatchToExtension(const std::string& extensionId, const std::string& event,
                         const json& data) {
    Sink* target = sink.load();
    return target && target->toExtension(extensionId, __makeEventPayload(event, data));
}

bool dispatchToWindow(const std::string& windowId, const std::string& event, const json& data) {
    Sink* target = sink.load();
    return target && target->toWindow(windowId, __makeEventPayload(event, data));
}

void flush(std::chrono::milliseconds patience) {
    if (Sink* target = sink.load()) {
        target->flush(patience);
    }
}

void waitForRoom() {
    if (Sink* target = sink.load()) {
        target->waitForRoom();
    }
}

std::vector<std::string> getConnectedExtensions() {
    Sink* target = sink.load();
    return target ? target->connectedExtensions() : std::vector<std::string>{};
}

} // namespace events
