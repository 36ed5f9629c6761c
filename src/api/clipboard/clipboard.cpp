#include "api/clipboard/clipboard.h"

#include "kit/kit.h"

#include <cstring>
#include <limits>

using json = nlohmann::json;

namespace clipboard {
namespace {

// Stands in while nothing is installed, so `backend()` can return a reference without a null
// check. Reads give nothing and writes give false.
class NoClipboard : public Backend {
public:
    bool available() override { return false; }
    Formats formats() override { return {}; }
    std::optional<std::string> readText() override { return std::nullopt; }
    std::optional<std::string> readHtml() override { return std::nullopt; }
    std::optional<Image> readImage() override { return std::nullopt; }
    bool writeText(const std::string&) override { return false; }
    bool writeHtml(const std::string&) override { return false; }
    bool writeImage(const Image&) override { return false; }
    bool clear() override { return false; }
};

// The static is built on first use, so it does not depend on the order in which globals are
// initialised. It is returned by reference to the pointer so that `setBackend` can replace what it
// owns; no lock guards that swap.
std::unique_ptr<Backend>& installed() {
    static std::unique_ptr<Backend> current = std::make_unique<NoClipboard>();
    return current;
}

// The answer of every method when there is no clipboard to reach.
json unavailable() {
    return kit::failure(errors::CE_CB_UNLTOAC, "no display is available");
}

// Shares its error code with `unavailable`, so a caller can tell the two apart only by the
// message.
json refused() {
    return kit::failure(errors::CE_CB_UNLTOAC, "another program keeps the clipboard");
}

// Where a channel lies in a pixel: `bits` wide from `shift` up; no bits means absent.
struct Channel {
    // Means something only while `bits` is not 0.
    unsigned shift = 0;
    unsigned bits = 0;
};

// Checks one mask and shift and fills `channel`, or returns false when they contradict each other.
// A mask of 0 is valid: the channel keeps its defaults, which mark it absent, and the shift is
// ignored. Mask 0xff00 with shift 8 gives `shift` 8 and `bits` 8.
bool readChannel(uint64_t mask, uint64_t shift, uint64_t bpp, Channel& channel) {
    if (mask == 0) {
        return true;
    }
    // The range of `shift` is tested first because shifting a 64-bit value by 64 or more is
    // undefined; `bpp < 64` guards the second shift alike. The last test catches a shift that cuts
    // off mask bits: 0xff00 with shift 12 comes back as 0xf000.
    if (shift >= 64 || (bpp < 64 && mask >> bpp) != 0 || ((mask >> shift) << shift) != mask) {
        return false;
    }
    // A shift that is too small leaves zeros at the bottom, which the next test refuses: 0xff00
    // with shift 4 gives 0xff0, and 0xff0 & 0xff1 is not 0. A full 64-bit mask passes, as adding 1
    // wraps to 0.
    uint64_t bits = mask >> shift;
    // Contiguous: one run of ones from bit 0.
    if ((bits & (bits + 1)) != 0) {
        return false;
    }
    channel.shift = static_cast<unsigned>(shift);
    while (bits) {
        ++channel.bits;
        bits >>= 1;
    }
    return true;
}

// Takes one channel out of a pixel and scales it to 0–255; `absent` is the answer for a channel
// the layout lacks.
unsigned char toByte(uint64_t pixel, const Channel& channel, unsigned char absent) {
    if (channel.bits == 0) {
        return absent;
    }
    // A 64-bit channel needs its own case, since `1ULL << 64` is undefined.
    uint64_t max = channel.bits == 64 ? ~0ULL : (1ULL << channel.bits) - 1;
    uint64_t value = (pixel >> channel.shift) & max;
    // Wide channels keep their top eight bits: 1023 in 10 bits becomes 1023 >> 2 = 255.
    if (channel.bits >= 8) {
        return static_cast<unsigned char>(value >> (channel.bits - 8));
    }
    // Narrow channels are stretched, with `max / 2` added to round to nearest, so that full stays
    // full. In 5 bits, 31 gives (7905 + 15) / 31 = 255 and 16 gives (4080 + 15) / 31 = 132.
    return static_cast<unsigned char>((value * 255 + max / 2) / max);
}

std::string size(uint64_t width, uint64_t height) {
    return std::to_string(width) + " × " + std::to_string(height);
}

} // namespace

void setBackend(std::unique_ptr<Backend> next) {
    installed() = next ? std::move(next) : std::make_unique<NoClipboard>();
}

Backend& backend() {
    return *installed();
}

// The checks build on each other: sizes that are not zero allow the later divisions, a valid `bpp`
// gives the bytes per pixel, and those bound the row and then the whole buffer. `problem` is
// written only on failure.
std::optional<Image> __imageFromDescription(const ImageDescription& layout, const std::string& data,
                                            std::string& problem) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (layout.width == 0 || layout.height == 0) {
        problem = "an image of " + size(layout.width, layout.height) + " pixels has no pixels";
        return std::nullopt;
    }
    // The copy loop assembles a pixel from whole bytes in a `uint64_t`, which holds at most eight.
    if (layout.bpp == 0 || layout.bpp % 8 != 0 || layout.bpp > 64) {
        problem = "bpp must be a multiple of 8 from 8 to 64, not " + std::to_string(layout.bpp);
        return std::nullopt;
    }
    uint64_t pixelBytes = layout.bpp / 8;
    // The division comes first so that the product cannot wrap. Ten pixels of 24 bits need a `bpr`
    // of at least 30; 32 is accepted and leaves two bytes of padding.
    if (layout.width > kMax / pixelBytes || layout.bpr < layout.width * pixelBytes) {
        problem = "bpr " + std::to_string(layout.bpr) + " is less than a row of " +
                  std::to_string(layout.width) + " pixels of " + std::to_string(layout.bpp) +
                  " bits";
        return std::nullopt;
    }
    // Guarded against wrapping like the row check. The last row's padding counts too: two such
    // rows with `bpr` 32 need 64 bytes, although the last pixel ends at byte 62.
    if (layout.bpr > kMax / layout.height || layout.bpr * layout.height > data.size()) {
        problem = "data holds " + std::to_string(data.size()) + " bytes, fewer than the " +
                  size(layout.width, layout.height) + " pixels need";
        return std::nullopt;
    }
    Channel red, green, blue, alpha;
    if (!readChannel(layout.redMask, layout.redShift, layout.bpp, red) ||
        !readChannel(layout.greenMask, layout.greenShift, layout.bpp, green) ||
        !readChannel(layout.blueMask, layout.blueShift, layout.bpp, blue) ||
        !readChannel(layout.alphaMask, layout.alphaShift, layout.bpp, alpha)) {
        problem = "the masks and shifts do not describe the channels of a " +
                  std::to_string(layout.bpp) + "-bit pixel";
        return std::nullopt;
    }

    // Both sides are now bounded by the data's size, so nothing below overflows.
    Image image{static_cast<uint32_t>(layout.width), static_cast<uint32_t>(layout.height), {}};
    size_t rowBytes = static_cast<size_t>(layout.width) * 4;
    image.rgba.resize(rowBytes * layout.height);
    const auto* source = reinterpret_cast<const unsigned char*>(data.data());
    auto* target = reinterpret_cast<unsigned char*>(image.rgba.data());
    // With these shifts a source row already holds R, G, B, A in the target's byte order and can
    // be copied whole. A 32-bit layout without alpha does not qualify, because its fourth byte has
    // to become 255.
    bool sameLayout = layout.bpp == 32 && red.shift == 0 && red.bits == 8 && green.shift == 8 &&
                      green.bits == 8 && blue.shift == 16 && blue.bits == 8 && alpha.shift == 24 &&
                      alpha.bits == 8;
    for (uint64_t y = 0; y < layout.height; ++y) {
        const unsigned char* row = source + y * layout.bpr;
        unsigned char* out = target + y * rowBytes;
        // Copied row by row, since `bpr` may include padding that the target does not have.
        if (sameLayout) {
            std::memcpy(out, row, rowBytes);
            continue;
        }
        for (uint64_t x = 0; x < layout.width; ++x, row += pixelBytes, out += 4) {
            uint64_t pixel = 0;
            for (uint64_t byte = 0; byte < pixelBytes; ++byte) {
                // The first byte is the lowest: 0x11, 0x22, 0x33 make 0x332211, so a red mask of
                // 0xff picks 0x11. The cast widens before the shift, which can reach 56.
                pixel |= static_cast<uint64_t>(row[byte]) << (8 * byte);
            }
            // A missing colour reads as 0 and a missing alpha as opaque.
            out[0] = toByte(pixel, red, 0);
            out[1] = toByte(pixel, green, 0);
            out[2] = toByte(pixel, blue, 0);
            out[3] = toByte(pixel, alpha, 255);
        }
    }
    return image;
}

// Gives the fields that `writeImage` requires, with masks that select its direct row copy. The
// width is widened before the multiplication, as 2^30 pixels times 4 would wrap in 32 bits.
json __imageToJson(const Image& image) {
    return {{"width", image.width},
            {"height", image.height},
            {"bpp", 32},
            {"bpr", static_cast<uint64_t>(image.width) * 4},
            {"redMask", 0xffu},
            {"greenMask", 0xff00u},
            {"blueMask", 0xff0000u},
            {"alphaMask", 0xff000000u},
            {"redShift", 0},
            {"greenShift", 8},
            {"blueShift", 16},
            {"alphaShift", 24},
            {"data", kit::byteValue(std::vector<uint8_t>(image.rgba.begin(), image.rgba.end()))}};
}

namespace controllers {

json getFormat(const kit::Call&) {
    if (!backend().available()) {
        return unavailable();
    }
    Formats offered = backend().formats();
    return kit::success(offered.image  ? "image"
                        : offered.html ? "html"
                        : offered.text ? "text"
                                       : "unknown");
}

json readText(const kit::Call&) {
    if (!backend().available()) {
        return unavailable();
    }
    return kit::success(backend().readText().value_or(""));
}

json readHTML(const kit::Call&) {
    if (!backend().available()) {
        return unavailable();
    }
    std::string html = backend().readHtml().value_or("");
    // The text ends at the first NUL byte.
    html.resize(std::strlen(html.c_str()));
    return kit::success(std::move(html));
}

json readImage(const kit::Call&) {
    if (!backend().available()) {
        return unavailable();
    }
    auto image = backend().readImage();
    return kit::success(image ? __imageToJson(*image) : json(nullptr));
}

json writeText(const kit::Call& call) {
    const auto& text = call.string("data");
    if (!backend().available()) {
        return unavailable();
    }
    return backend().writeText(text) ? kit::success() : refused();
}

json writeHTML(const kit::Call& call) {
    const auto& html = call.string("data");
    if (!backend().available()) {
        return unavailable();
    }
    return backend().writeHtml(html) ? kit::success() : refused();
}

json writeImage(const kit::Call& call) {
    auto number = [&](const char* name) { return call.unsignedInteger(name); };
    ImageDescription layout{number("width"),      number("height"),    number("bpp"),
                            number("bpr"),        number("redMask"),   number("greenMask"),
                            number("blueMask"),   number("alphaMask"), number("redShift"),
                            number("greenShift"), number("blueShift"), number("alphaShift")};
    std::string problem;
    // Text that is not Base64 is no pixels, as the layout check then says.
    auto pixels = call.bytes("data");
    auto image = __imageFromDescription(layout, pixels ? pixels->str() : std::string(), problem);
    if (!image) {
        return kit::failure(errors::CE_CB_INVIMGA, problem);
    }
    if (!backend().available()) {
        return unavailable();
    }
    return backend().writeImage(*image) ? kit::successMessage("Image wrote to the system clipboard")
                                        : refused();
}

json clear(const kit::Call&) {
    if (!backend().available()) {
        return unavailable();
    }
    return backend().clear() ? kit::successMessage("Clipboard cleared") : refused();
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    using kit::Thread;
    using namespace controllers;
    // The image's layout: where each channel lies in a pixel read as a little-endian number.
    std::vector<kit::Member> layout;
    const char* docs[][2] = {
        {"width", "Pixels."},      {"height", "Pixels."}, {"bpp", "Bits per pixel, 8 to 64."},
        {"bpr", "Bytes per row."}, {"redMask", ""},       {"greenMask", ""},
        {"blueMask", ""},          {"alphaMask", ""},     {"redShift", ""},
        {"greenShift", ""},        {"blueShift", ""},     {"alphaShift", ""},
    };
    for (const auto& [name, doc] : docs) {
        layout.emplace_back(name, uint64(), required, doc);
    }
    const kit::Type image = object(layout).named(
        "ClipboardImage", "A raw pixel buffer's layout: its size, and where each channel lies in "
                          "a pixel read as a little-endian number.");
    // writeImage's members in the order a missing one is reported.
    std::vector<kit::Member> written;
    for (const char* name : {"width", "height", "bpp", "bpr", "redMask", "greenMask", "blueMask",
                             "redShift", "greenShift", "blueShift"}) {
        written.emplace_back(name, uint64(), required, "");
    }
    written.emplace_back("data", bytes(), required, "The rows of pixels.");
    for (const char* name : {"alphaShift", "alphaMask"}) {
        written.emplace_back(name, uint64(), required, "");
    }
    for (auto& member : written) {
        for (const auto& [name, doc] : docs) {
            if (member.name == name) {
                member.doc = doc;
            }
        }
    }
    std::vector<kit::Member> read = layout;
    read.emplace_back("data", bytes(), required, "The rows of pixels, 32-bit RGBA.");
    const char* unavailable = " CE_CB_UNLTOAC without a clipboard (no display), or when another "
                              "program would not let it go.";
    // The clipboard belongs to the window system, whose work is done on the main thread.
    static const kit::MethodTable table{
        {"clipboard.getFormat",
         getFormat,
         std::string("What the clipboard holds, in this order of preference.") + unavailable,
         {},
         value(choice({"image", "html", "text", "unknown"}).named("ClipboardFormat")),
         Thread::main},
        {"clipboard.readText",
         readText,
         std::string("The text on the clipboard.") + unavailable,
         {},
         value(text(), "\"\" when it holds none."),
         Thread::main},
        {"clipboard.readImage",
         readImage,
         std::string("The image on the clipboard, as 32-bit RGBA (red in the lowest byte).") +
             unavailable,
         {},
         value(object(read).orNull(), "Null when it holds none."),
         Thread::main},
        {"clipboard.writeText",
         writeText,
         std::string("Puts `data` on the clipboard as text; the clipboard then holds only that.") +
             unavailable,
         {{"data", text(), required, "The text."}},
         ok(),
         Thread::main},
        {"clipboard.writeHTML",
         writeHTML,
         std::string("Puts `data` on the clipboard as HTML (\"text/html\"); the clipboard then "
                     "holds only that.") +
             unavailable,
         {{"data", text(), required, "The HTML."}},
         ok(),
         Thread::main},
        {"clipboard.readHTML",
         readHTML,
         std::string("The HTML on the clipboard, up to its first NUL byte.") + unavailable,
         {},
         value(text(), "\"\" when it holds none."),
         Thread::main},
        {"clipboard.writeImage", writeImage,
         std::string("Puts an image of any such layout on the clipboard (other programs get it as "
                     "PNG). CE_CB_INVIMGA when it is not what it claims: no pixels, `bpp` not a "
                     "multiple of 8, `bpr` shorter than a row, `data` shorter than `bpr` × "
                     "`height`, masks that overlap the pixel's end or are not one run of bits.") +
             unavailable,
         written, message("\"Image wrote to the system clipboard\"."), Thread::main},
        {"clipboard.clear",
         clear,
         std::string("Empties the clipboard.") + unavailable,
         {},
         message("\"Clipboard cleared\"."),
         Thread::main},
    };
    return table;
}

} // namespace clipboard
