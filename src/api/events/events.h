#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Push messages to pages and extensions: {"data": ..., "event": name}, one WebSocket message
// each. Every function here may be called from any thread.
namespace events {

nlohmann::json __makeEventPayload(const std::string& event, const nlohmann::json& data);

// Every application client, then every extension client.
void dispatch(const std::string& event, const nlohmann::json& data);
void dispatchToAllApps(const std::string& event, const nlohmann::json& data);
void dispatchToAllExtensions(const std::string& event, const nlohmann::json& data);
// False when no extension with that id is connected.
bool dispatchToExtension(const std::string& extensionId, const std::string& event,
                         const nlohmann::json& data);

namespace controllers {
nlohmann::json broadcast(const nlohmann::json& input);
} // namespace controllers

} // namespace events
