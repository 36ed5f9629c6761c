#pragma once

#include <map>
#include <optional>
#include <string>

namespace testing_support {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string& name) const;
};

// Sends `request` exactly as given (no normalisation of the path) to 127.0.0.1:port and reads
// the answer until the server closes the connection. Nothing when the exchange fails.
std::optional<HttpReply> rawHttp(int port, const std::string& request);

// A GET of `target` with the given extra header lines ("Name: value\r\n" each).
std::optional<HttpReply> httpGet(int port, const std::string& target,
                                 const std::string& extraHeaders = "");

} // namespace testing_support
