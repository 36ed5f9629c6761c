#pragma once

#include "api/fs/fs.h"

#include <memory>
#include <string>
// The response header leaves its own dependency on the library's shared_ptr alias to its includer.
#include <websocketpp/common/memory.hpp>
#include <websocketpp/http/response.hpp>

namespace corserver {

// The application server's HTTP response (the `response_type` of its WebSocket++ configuration).
// The library builds the bytes of a response in a string stream, copying the body into the
// stream, again as the stream grows, and once more out of it; for files of megabytes those
// copies were most of the cost of serving them. This type writes the bytes once, into a string
// of the exact size, takes a body without copying it, and reads a body still in its file
// straight into those bytes.
class HttpResponse : public websocketpp::http::parser::response {
public:
    // The same bytes as the library's raw(), which this hides: the connection calls raw() on its
    // configured type, so no virtual call is needed. A file that can no longer give all of its
    // window's bytes leaves the body short of its Content-Length, which tells the client.
    std::string raw() const;
    // set_body without the copy: the body is `head` followed by the bytes of `rest`, which are
    // read only by raw(). Content-Length is set from their sizes (removed for an empty body, as
    // set_body does).
    void setBody(std::string&& head, fs::FileWindow&& rest = {});

private:
    // Shared: the library copies responses of old handshake versions.
    std::shared_ptr<const fs::FileWindow> rest_;
};

} // namespace corserver
