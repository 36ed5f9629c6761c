#include "images.h"

#include <cstring>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdexcept>

namespace testing_support {

std::string encodePng(const Pixels& pixels) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(pixels.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(pixels.width), static_cast<int>(pixels.height),
        static_cast<int>(pixels.width * 4), nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        throw std::runtime_error("cannot encode a PNG");
    }
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

std::optional<Pixels> decodeImage(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                        bytes.size(), nullptr);
    read = gdk_pixbuf_loader_close(loader, nullptr) && read;
    GdkPixbuf* loaded = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<Pixels> pixels;
    if (loaded) {
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
        pixels.emplace();
        pixels->width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba));
        pixels->height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba));
        size_t row = pixels->width * 4;
        size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(rgba));
        const guchar* data = gdk_pixbuf_read_pixels(rgba);
        pixels->rgba.resize(row * pixels->height);
        for (size_t y = 0; y < pixels->height; ++y) {
            std::memcpy(pixels->rgba.data() + y * row, data + y * stride, row);
        }
        g_object_unref(rgba);
    }
    g_object_unref(loader);
    return pixels;
}

} // namespace testing_support
