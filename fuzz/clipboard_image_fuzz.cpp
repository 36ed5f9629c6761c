// The clipboard's reading of a described pixel buffer, on arbitrary descriptions and data: a
// description is either refused with a reason, or read into exactly width × height RGBA pixels
// without touching a byte outside the data. The data is copied out of the input so that the
// sanitizer sees any read past it.
#include "api/clipboard/clipboard.h"
#include "check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads the input front to back; zeros once it is used up.
struct Reader {
    const uint8_t* data;
    size_t size;
    uint64_t take(size_t bytes) {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) {
            value |= static_cast<uint64_t>(size ? (--size, *data++) : 0) << (8 * i);
        }
        return value;
    }
    // A channel: usually a run of bits at a shift, sometimes any mask.
    void channel(uint64_t& mask, uint64_t& shift) {
        uint64_t kind = take(1);
        uint64_t bits = take(1) % 65;
        shift = take(1) % 72;
        if (kind % 8 == 0) {
            mask = take(8);
        } else {
            uint64_t run = bits == 64 ? ~0ULL : (1ULL << bits) - 1;
            mask = shift < 64 ? run << shift : 0;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    clipboard::ImageDescription layout;
    // Small sizes most of the time, so that the pixel loop runs; any size now and then.
    bool any = in.take(1) % 16 == 0;
    layout.width = any ? in.take(8) : in.take(1);
    layout.height = any ? in.take(8) : in.take(1);
    layout.bpp = in.take(1);
    layout.bpr = any ? in.take(8) : in.take(2);
    in.channel(layout.redMask, layout.redShift);
    in.channel(layout.greenMask, layout.greenShift);
    in.channel(layout.blueMask, layout.blueShift);
    in.channel(layout.alphaMask, layout.alphaShift);
    std::string pixels(reinterpret_cast<const char*>(in.data), in.size);

    std::string problem;
    auto image = clipboard::__imageFromDescription(layout, pixels, problem);
    if (!image) {
        check(!problem.empty());
        return 0;
    }
    check(problem.empty());
    check(image->width == layout.width && image->height == layout.height);
    check(image->rgba.size() == static_cast<size_t>(layout.width) * layout.height * 4);
    check(layout.bpr * layout.height <= pixels.size());
    return 0;
}
