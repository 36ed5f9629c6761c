#include "api/events/events.h"

#include "errors.h"
#include "helpers.h"
#include "server/corserver.h"

using json = nlohmann::json;

namespace events {

json __makeEventPayload(const std::string& event, const json& data) {
    return {{"event", event}, {"data", data}};
}

void dispatch(const std::string& event, const json& data) {
    corserver::broadcast(__makeEventPayload(event, data));
}

void dispatchToAllApps(const std::string& event, const json& data) {
    corserver::broadcastToAllApps(__makeEventPayload(event, data));
}

void dispatchToAllExtensions(const std::string& event, const json& data) {
    corserver::broadcastToAllExtensions(__makeEventPayload(event, data));
}

bool dispatchToExtension(const std::string& extensionId, const std::string& event,
                         const json& data) {
    return corserver::sendToExtension(extensionId, __makeEventPayload(event, data));
}

namespace controllers {

json broadcast(const json& input) {
    if (!helpers::hasField(input, "event")) {
        return {{"error", errors::makeMissingArgErrorPayload("event")}};
    }
    json data = helpers::hasField(input, "data") ? input["data"] : json(nullptr);
    dispatch(input["event"].get<std::string>(), data);
    return {{"success", true}};
}

} // namespace controllers
} // namespace events
