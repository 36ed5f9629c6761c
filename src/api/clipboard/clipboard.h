#pragma once

#include "kit/method_table.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace clipboard {

// An image as rows of 8-bit red, green, blue and alpha (not premultiplied), without padding:
// width × height × 4 bytes.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string rgba;
};

// What the clipboard offers.
struct Formats {
    bool image = false;
    bool html = false;
    bool text = false;
};

// The system clipboard. Every member is called on the main thread.
class Backend {
public:
    virtual ~Backend() = default;
    // False when there is no clipboard to reach (no display); nothing else is called then.
    virtual bool available() = 0;
    virtual Formats formats() = 0;
    // Nothing when the clipboard holds no such content.
    virtual std::optional<std::string> readText() = 0;
    virtual std::optional<std::string> readHtml() = 0;
    virtual std::optional<Image> readImage() = 0;
    // Each replaces the whole content; false when the clipboard could not be taken.
    virtual bool writeText(const std::string& text) = 0;
    virtual bool writeHtml(const std::string& html) = 0;
    virtual bool writeImage(const Image& image) = 0;
    virtual bool clear() = 0;
};

// Start-up, main thread (tests: while no call runs). Without one installed, there is no
// clipboard.
void setBackend(std::unique_ptr<Backend> backend);
Backend& backend();

const kit::MethodTable& methods();

// A pixel buffer as the native API describes it: sizes, bits per pixel and per row, and where
// each channel lies in a pixel read as a little-endian number.
struct ImageDescription {
    uint64_t width = 0, height = 0, bpp = 0, bpr = 0;
    uint64_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
    uint64_t redShift = 0, greenShift = 0, blueShift = 0, alphaShift = 0;
};

// The RGBA image that `data` holds as `layout` describes it, or why it cannot be read that way.
// Only the first bpr × height bytes are read.
std::optional<Image> __imageFromDescription(const ImageDescription& layout, const std::string& data,
                                            std::string& problem);
// The image JSON of `image`: 32 bits per pixel, red in the lowest byte.
nlohmann::json __imageToJson(const Image& image);

namespace controllers {
nlohmann::json getFormat(const kit::Call& call);
nlohmann::json readText(const kit::Call& call);
nlohmann::json readImage(const kit::Call& call);
nlohmann::json writeText(const kit::Call& call);
nlohmann::json writeHTML(const kit::Call& call);
nlohmann::json readHTML(const kit::Call& call);
nlohmann::json writeImage(const kit::Call& call);
nlohmann::json clear(const kit::Call& call);
} // namespace controllers

} // namespace clipboard
