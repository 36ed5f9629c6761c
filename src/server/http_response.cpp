#include "server/http_response.h"

namespace corserver {

std::string HttpResponse::raw() const {
    const std::string& version = get_version();
    const std::string& message = get_status_msg();
    std::string code = std::to_string(static_cast<int>(get_status_code()));
    size_t size = version.size() + 1 + code.size() + 1 + message.size() + 2;
    for (const auto& [name, value] : m_headers) {
        size += name.size() + 2 + value.size() + 2;
    }
    size += 2 + m_body.size();

    std::string bytes;
    bytes.reserve(size);
    bytes.append(version).append(" ").append(code).append(" ").append(message).append("\r\n");
    for (const auto& [name, value] : m_headers) {
        bytes.append(name).append(": ").append(value).append("\r\n");
    }
    bytes.append("\r\n").append(m_body);
    return bytes;
}

void HttpResponse::setBody(std::string&& body) {
    if (body.empty()) {
        remove_header("Content-Length");
        m_body.clear();
        return;
    }
    replace_header("Content-Length", std::to_string(body.size()));
    m_body = std::move(body);
}

} // namespace corserver
