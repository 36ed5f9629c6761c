#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testing_support {

// Rows of 8-bit RGBA pixels without padding.
struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string rgba;
};

std::string encodePng(const Pixels& pixels);
// Any image format the image library reads; nothing when the bytes are not an image.
std::optional<Pixels> decodeImage(const std::string& bytes);

} // namespace testing_support
