#pragma once

#include <string>
// The response header leaves its own dependency on the library's shared_ptr alias to its includer.
#include <websocketpp/common/memory.hpp>
#include <websocketpp/http/response.hpp>

namespace corserver {

// The application server's HTTP response (the `response_type` of its WebSocket++ configuration).
// The library builds the bytes of a response in a string stream, copying the body into the
// stream, again as the stream grows, and once more out of it; for files of megabytes those
// copies were most of the cost of serving them. This type writes the bytes once, into a string
// of the exact size, and takes a body without copying it.
class HttpResponse : public websocketpp::http::parser::response {
public:
    // The same bytes as the library's raw(), which this hides: the connection calls raw() on its
    // configured type, so no virtual call is needed.
    std::string raw() const;
    // set_body without the copy: the body is moved in, and Content-Length set from its size
    // (removed for an empty body, as set_body does).
    void setBody(std::string&& body);
};

} // namespace corserver
