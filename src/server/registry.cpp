// Who is connected, and sending to them: the three registries, the connect and disconnect
// events, the idle exit of browser and chrome modes, and the send functions of the events module.
#include "server/registry.h"

#include "core/config/settings.h"
#include "core/event_dispatch.h"
#include "core/process/exit.h"
#include "server/corserver.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using json = nlohmann::json;

namespace corserver {
namespace {

// Browser and chrome modes end this long after the last page has left; tests shorten it.
std::atomic<std::chrono::milliseconds::rep> idleExitDelayMs{10000};
std::function<void()> idleExitAction;

using Handle = std::weak_ptr<Peer>;

// What a sender that waits for room (a file read in blocks) lets wait for each client: enough to
// keep its connection busy, little enough to keep the runtime small whatever the file's size. A
// client that takes nothing for the patience is sent more anyway, until the send backlog's bound
// ends it.
constexpr std::size_t kRoom = 8u << 20;
constexpr std::chrono::seconds kPatience(30);

// One lock guards all three tables. They live on the heap and are never freed, so that a sender
// that runs while the process exits never meets a destroyed table.
struct Registry {
    std::mutex lock;
    std::set<Handle, std::owner_less<Handle>> appConnections;
    std::map<std::string, Handle> extConnections;
    std::map<Handle, bool, std::owner_less<Handle>> wsMode; // true: binary frames
};

Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

bool containsParam(const std::string& resource, const std::string& marker) {
    // The whole-text match of ".*marker.*": "." stops at line breaks.
    return resource.find(marker) != std::string::npos &&
           resource.find_first_of("\r\n") == std::string::npos;
}

bool isParamCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

struct Target {
    std::shared_ptr<Peer> peer;
    bool binary;
};

// The message is serialised once for each form and shared by every connection it is queued on:
// text, and for the clients that take them, a binary message when it carries bytes. `owned`:
// the message is the caller's to give, and its bytes move into the binary form instead of being
// copied.
void sendAll(const std::vector<Target>& targets, const json& message, json* owned = nullptr) {
    if (targets.empty()) {
        return;
    }
    std::optional<Outgoing> text;
    std::optional<Outgoing> binary;
    bool bytes = wire::hasBytes(message);
    bool anyText = false;
    bool anyBinary = false;
    for (const auto& target : targets) {
        bool raw = bytes && target.peer->takesBinary();
        anyBinary = anyBinary || raw;
        anyText = anyText || !raw;
    }
    if (anyText) {
        text = wire::textMessage(message);
    }
    if (anyBinary) {
        binary = owned ? wire::binaryMessage(std::move(*owned)) : wire::binaryMessage(message);
    }
    for (const auto& target : targets) {
        Outgoing out;
        if (bytes && target.peer->takesBinary()) {
            out = *binary;
        } else {
            out = *text;
            out.binary = target.binary;
        }
        // A connection that is closing refuses the message; its close removes it from the
        // registries, so the refusal needs no answer here.
        target.peer->send(std::move(out));
    }
}

bool binaryOf(const Registry& state, const Handle& handle) {
    auto mode = state.wsMode.find(handle);
    return mode != state.wsMode.end() && mode->second;
}

void __exitProcessIfIdle() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(idleExitDelayMs.load()));
        bool idle = false;
        {
            Registry& state = registry();
            std::lock_guard<std::mutex> guard(state.lock);
            idle = state.appConnections.empty();
        }
        if (idle) {
            if (idleExitAction) {
                idleExitAction();
            } else {
                app::exit(0);
            }
        }
    }).detach();
}

// The events module sends through the server.
struct ServerSink : events::Sink {
    void toAll(json message) override { broadcast(std::move(message)); }
    void toApps(const json& message) override { broadcastToAllApps(message); }
    void toExtensions(const json& message) override { broadcastToAllExtensions(message); }
    bool toExtension(const std::string& id, const json& message) override {
        return sendToExtension(id, message);
    }
    bool toWindow(const std::string& windowId, const json& message) override {
        return sendToWindow(windowId, message);
    }
    std::vector<std::string> connectedExtensions() override { return getConnectedExtensions(); }
    void waitForRoom() override {
        for (const auto& peer : peers()) {
            peer->waitForRoom(kRoom, kPatience);
        }
    }
    void flush(std::chrono::milliseconds patience) override {
        for (const auto& peer : peers()) {
            peer->waitForRoom(0, patience);
        }
    }
    static std::vector<std::shared_ptr<Peer>> peers() {
        std::vector<std::shared_ptr<Peer>> peers;
        {
            Registry& state = registry();
            std::lock_guard<std::mutex> guard(state.lock);
            for (const auto& handle : state.appConnections) {
                if (auto peer = handle.lock()) {
                    peers.push_back(std::move(peer));
                }
            }
            for (const auto& [id, handle] : state.extConnections) {
                if (auto peer = handle.lock()) {
                    peers.push_back(std::move(peer));
                }
            }
        }
        return peers;
    }
};
ServerSink& serverSink = *new ServerSink();

} // namespace

namespace {
std::function<void(size_t)> appConnectHook;
} // namespace

void handleConnect(const std::shared_ptr<Peer>& peer, const std::string& resource) {
    bool extension = __isExtensionEndpoint(resource);
    std::string id = extension ? __getExtensionIdFromUrl(resource) : "";
    size_t apps = 0;
    size_t total = 0;
    {
        Registry& state = registry();
        std::lock_guard<std::mutex> guard(state.lock);
        if (extension) {
            state.extConnections[id] = peer;
        } else {
            state.appConnections.insert(peer);
        }
        apps = state.appConnections.size();
        total = apps + state.extConnections.size();
    }
    if (extension) {
        events::dispatch("extClientConnect", id);
    } else {
        events::dispatch("appClientConnect", apps);
        if (appConnectHook) {
            appConnectHook(apps);
        }
    }
    events::dispatch("clientConnect", total);
}

void handleDisconnect(const std::shared_ptr<Peer>& peer, const std::string& resource) {
    bool extension = __isExtensionEndpoint(resource);
    std::string id = extension ? __getExtensionIdFromUrl(resource) : "";
    size_t apps = 0;
    size_t total = 0;
    {
        Registry& state = registry();
        std::lock_guard<std::mutex> guard(state.lock);
        state.wsMode.erase(peer);
        if (extension) {
            state.extConnections.erase(id);
        } else {
            state.appConnections.erase(peer);
        }
        apps = state.appConnections.size();
        total = apps + state.extConnections.size();
    }
    if (extension) {
        events::dispatch("extClientDisconnect", id);
    } else {
        auto mode = settings::getMode();
        if (mode == settings::browser || mode == settings::chrome) {
            __exitProcessIfIdle();
        }
        events::dispatch("appClientDisconnect", apps);
    }
    events::dispatch("clientDisconnect", total);
}

bool fixFrameType(const std::shared_ptr<Peer>& peer, bool binary) {
    Registry& state = registry();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.wsMode.emplace(peer, binary).first->second;
}

void installEventSink(bool installed) {
    events::setSink(installed ? &serverSink : nullptr);
}

void setAppConnectHook(std::function<void(size_t pages)> hook) {
    appConnectHook = std::move(hook);
}

void __clearRegistries() {
    appConnectHook = nullptr;
    Registry& state = registry();
    std::lock_guard<std::mutex> guard(state.lock);
    state.appConnections.clear();
    state.extConnections.clear();
    state.wsMode.clear();
}

void __setIdleExit(std::chrono::milliseconds delay, std::function<void()> action) {
    idleExitDelayMs = delay.count();
    idleExitAction = std::move(action);
}

namespace {

// The pages' connections, then the extensions', as the flags ask.
std::vector<Target> targetsOf(bool apps, bool extensions) {
    std::vector<Target> targets;
    Registry& state = registry();
    std::lock_guard<std::mutex> guard(state.lock);
    if (apps) {
        for (const auto& handle : state.appConnections) {
            if (auto peer = handle.lock()) {
                targets.push_back({std::move(peer), false});
            }
        }
    }
    if (extensions) {
        for (const auto& [id, handle] : state.extConnections) {
            if (auto peer = handle.lock()) {
                targets.push_back({std::move(peer), binaryOf(state, handle)});
            }
        }
    }
    return targets;
}

} // namespace

void broadcast(json message) {
    sendAll(targetsOf(true, true), message, &message);
}

void broadcastToAllApps(const json& message) {
    sendAll(targetsOf(true, false), message);
}

void broadcastToAllExtensions(const json& message) {
    sendAll(targetsOf(false, true), message);
}

bool sendToExtension(const std::string& id, const json& message) {
    std::vector<Target> targets;
    {
        Registry& state = registry();
        std::lock_guard<std::mutex> guard(state.lock);
        auto entry = state.extConnections.find(id);
        if (entry == state.extConnections.end()) {
            return false;
        }
        if (auto peer = entry->second.lock()) {
            targets.push_back({std::move(peer), binaryOf(state, entry->second)});
        }
    }
    sendAll(targets, message);
    return true;
}

bool sendToWindow(const std::string& windowId, const json& message) {
    std::vector<Target> targets;
    {
        Registry& state = registry();
        std::lock_guard<std::mutex> guard(state.lock);
        for (const auto& handle : state.appConnections) {
            auto peer = handle.lock();
            if (peer && peer->windowId() == windowId) {
                targets.push_back({std::move(peer), false});
            }
        }
    }
    sendAll(targets, message);
    return !targets.empty();
}

std::vector<std::string> getConnectedExtensions() {
    Registry& state = registry();
    std::lock_guard<std::mutex> guard(state.lock);
    std::vector<std::string> ids;
    for (const auto& entry : state.extConnections) {
        ids.push_back(entry.first);
    }
    return ids;
}

bool __isExtensionEndpoint(const std::string& resource) {
    return containsParam(resource, "extensionId=");
}

bool __hasConnectToken(const std::string& resource) {
    return containsParam(resource, "connectToken=");
}

std::string __getParamValueFromUrl(const std::string& resource, const std::string& name) {
    std::string marker = name + "=";
    for (size_t at = resource.find(marker); at != std::string::npos;
         at = resource.find(marker, at + 1)) {
        size_t begin = at + marker.size();
        size_t end = begin;
        while (end < resource.size() && isParamCharacter(resource[end])) {
            ++end;
        }
        if (end > begin) {
            return resource.substr(begin, end - begin);
        }
    }
    return "";
}

std::string __getExtensionIdFromUrl(const std::string& resource) {
    return __getParamValueFromUrl(resource, "extensionId");
}

std::string __getConnectTokenFromUrl(const std::string& resource) {
    return __getParamValueFromUrl(resource, "connectToken");
}

} // namespace corserver
