#include "core/text/html.h"

#include <nlohmann/json.hpp>

namespace helpers {
namespace {

// A JavaScript string literal that stays one inside an HTML script element.
std::string scriptString(const std::string& text) {
    std::string safe;
    for (char c : nlohmann::json(text).dump()) {
        safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    }
    return safe;
}

std::string htmlText(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

std::string pageGoingTo(const std::string& url, const std::string& title) {
    return "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" "
           "content=\"no-referrer\"><title>" +
           htmlText(title) + "</title><script>location.replace(" + scriptString(url) +
           ");</script><noscript><a href=\"" + htmlText(url) +
           "\">Open the application</a></noscript>\n";
}

} // namespace helpers
