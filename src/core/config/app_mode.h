#pragma once

namespace settings {

// How the application is presented. The values index helpers::getModes(), the modes' names.
enum AppMode : int { window = 0, browser = 1, cloud = 2, chrome = 3 };

} // namespace settings
