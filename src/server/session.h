#pragma once

// The connections, on Boost.Beast over Boost.Asio. Only the server's own network files include
// this header, so the rest of the runtime compiles without the libraries.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

namespace corserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using UpgradeRequest = http::request<http::empty_body>;

// I/O thread. Serves HTTP on an accepted connection until it closes or turns into a WebSocket.
void serveHttp(tcp::socket socket);
// I/O thread. Takes over a connection whose upgrade request was admitted: the handshake, then
// native calls and events.
void serveWebSocket(tcp::socket socket, UpgradeRequest request);

} // namespace corserver
