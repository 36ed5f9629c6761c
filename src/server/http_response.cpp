/*
 * Holds a response as headers, an in-memory body and an optional file window; setBody stores the
 * parts and their length, and raw joins them into one string.
 */
#include "server/http_response.h"

#include "api/debug/debug.h"

namespace corserver {

std::string HttpResponse::raw() const {
    const std::string& version = get_version();
    const std::string& message = get_status_msg();
    std::string code = std::to_string(static_cast<int>(get_status_code()));
    // Counts separators too: "HTTP/1.1 200 OK" and its line end take 8 + 1 + 3 + 1 + 2 + 2 = 17
    // bytes.
    size_t size = version.size() + 1 + code.size() + 1 + message.size() + 2;
    for (const auto& [name, value] : m_headers) {
        size += name.size() + 2 + value.size() + 2;
    }
    size += 2 + m_body.size();

    std::string bytes;
    size_t restLength = rest_ ? static_cast<size_t>(rest_->length()) : 0;
    bytes.reserve(size + restLength);
    bytes.append(version).append(" ").append(code).append(" ").append(message).append("\r\n");
    for (const auto& [name, value] : m_headers) {
        bytes.append(name).append(": ").append(value).append("\r\n");
    }
    bytes.append("\r\n").append(m_body);
    // The size is compared after appendTo has run, so a wrong byte count is noticed even when it
    // returns true; the bytes are returned either way.
    if (rest_ && (!rest_->appendTo(bytes) || bytes.size() != size + restLength)) {
        debug::log(debug::ERROR, "A file changed or failed while it was being served; the "
                                 "response ends short of its length.");
    }
    return bytes;
}

void HttpResponse::setBody(std::string&& head, fs::FileWindow&& rest) {
    // Measured before the moves below take the contents away.
    int64_t length = static_cast<int64_t>(head.size()) + rest.length();
    if (length == 0) {
        remove_header("Content-Length");
    } else {
        replace_header("Content-Length", std::to_string(length));
    }
    m_body = std::move(head);
    // Null means no file part, which raw checks for; a later call replaces the earlier window.
    rest_ = rest.length() > 0 ? std::make_shared<const fs::FileWindow>(std::move(rest)) : nullptr;
}

} // namespace corserver
