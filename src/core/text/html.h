#pragma once

#include <string>

// Small pages the runtime writes itself.
namespace helpers {

// The HTML of a page titled `title` that at once goes on to `url`, leaving itself out of the
// history and its own address out of the next request's Referer.
std::string pageGoingTo(const std::string& url, const std::string& title);

} // namespace helpers
