#pragma once

#include "core/errors.h"
#include "kit/method_table.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Outgoing HTTP and HTTPS requests made for pages, free of the browser's cross-origin rules.
namespace net {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string scheme;    // "http" or "https"
    std::string authority; // host with an optional port
    std::string path;      // with its query; "/" at least
    std::string method = "GET";
    int64_t timeoutMs = 0; // the whole request, redirects included; 0: no limit
    Fields params;
    Fields headers;
    std::optional<std::pair<std::string, std::string>> auth;
    std::string body;
    std::optional<std::string> contentType;
    bool allowRedirects = false;
    bool encodePath = true;
    bool keepAlive = false;
    // When set, the body goes here as it arrives instead of into the response, and no limit of
    // size applies (a download to a file); false from it ends the transfer.
    std::function<bool(const char* data, size_t size)> bodySink;
    // Redirects are followed to https addresses only.
    bool httpsOnly = false;
};

struct Response {
    int status = 0;
    std::string statusText;
    std::vector<uint8_t> body;
    Fields headers;       // as received, in order
    std::string location; // the URL a followed redirect reached; "" without one
    std::string version;
};

struct Outcome {
    std::optional<Response> response;
    // Without a response: why, as a code of the NW area and its detail.
    errors::StatusCode code = errors::CE_ST_OK;
    std::string detail;
};

// Any thread; blocks until the response is complete or the request failed. Certificates are
// always verified against the system's trusted authorities.
Outcome send(Request request);

// The parts of an http or https address in `request` (scheme, authority, path); false for any
// other text.
bool splitUrl(const std::string& url, Request& request);

const kit::MethodTable& methods();

namespace controllers {
nlohmann::json request(const kit::Call& call);
} // namespace controllers

} // namespace net
