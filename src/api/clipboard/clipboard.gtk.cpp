#include "api/clipboard/clipboard.gtk.h"

#include "core/system/glib_ptr.gtk.h"

#include <cstring>
#include <gtk/gtk.h>

namespace clipboard {
namespace {

constexpr const char* kHtml = "text/html";

// GTK owns the returned object, so callers do not free it. GTK must be initialised by then, which
// `available()` sees to.
GtkClipboard* board() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// Runs whenever a program asks for the HTML, possibly several times, so it leaves the string
// alone. GTK copies the bytes; 8 is the number of bits in a unit of data.
void giveHtml(GtkClipboard*, GtkSelectionData* selection, guint, gpointer html) {
    const auto* text = static_cast<const std::string*>(html);
    gtk_selection_data_set(selection, gdk_atom_intern_static_string(kHtml), 8,
                           reinterpret_cast<const guchar*>(text->data()),
                           static_cast<gint>(text->size()));
}

// Called once the content is replaced or cleared; from then on nothing else refers to the string.
void dropHtml(GtkClipboard*, gpointer html) {
    delete static_cast<std::string*>(html);
}

// `gtk_clipboard_set_with_data` demands a callback even when no format is offered.
void giveNothing(GtkClipboard*, GtkSelectionData*, guint, gpointer) {}

class GtkClipboardBackend : public Backend {
public:
    // Unlike `gtk_init`, this returns false without a display instead of ending the process.
    bool available() override { return gtk_init_check(nullptr, nullptr); }

    Formats formats() override {
        Formats offered;
        GdkAtom* atoms = nullptr;
        gint count = 0;
        if (!gtk_clipboard_wait_for_targets(board(), &atoms, &count)) {
            return offered;
        }
        // Frees the array on return; `atoms` stays usable below because `targets` lives as long as
        // the function.
        glib::Owned<GdkAtom, g_free> targets(atoms);
        // FALSE also counts image formats that GdkPixbuf can read but not write.
        offered.image = gtk_targets_include_image(atoms, count, FALSE);
        offered.text = gtk_targets_include_text(atoms, count);
        GdkAtom html = gdk_atom_intern_static_string(kHtml);
        // Atoms are interned, so comparing them by value is enough.
        for (gint i = 0; i < count; ++i) {
            offered.html = offered.html || atoms[i] == html;
        }
        return offered;
    }

    // Some programs answer a request for any format with what they hold, so a format is asked
    // for only when it is on offer.
    std::optional<std::string> readText() override {
        if (!formats().text) {
            return std::nullopt;
        }
        // The owner may change between the question and this request, so the result can still be
        // null.
        glib::String text(gtk_clipboard_wait_for_text(board()));
        if (!text) {
            return std::nullopt;
        }
        return std::string(text.get());
    }

    std::optional<std::string> readHtml() override {
        if (!formats().html) {
            return std::nullopt;
        }
        glib::Owned<GtkSelectionData, gtk_selection_data_free> selection(
            gtk_clipboard_wait_for_contents(board(), gdk_atom_intern_static_string(kHtml)));
        if (!selection) {
            return std::nullopt;
        }
        gint length = 0;
        const guchar* data = gtk_selection_data_get_data_with_length(selection.get(), &length);
        std::optional<std::string> html;
        // A negative length means that the conversion failed.
        if (data && length >= 0) {
            html.emplace(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        }
        return html;
    }

    std::optional<Image> readImage() override {
        if (!formats().image) {
            return std::nullopt;
        }
        // If the image has alpha, ownership moves on to `pixbuf` below; if not, `pixbuf` owns a
        // new copy with opaque alpha and `read` frees the original.
        glib::Object<GdkPixbuf> read(gtk_clipboard_wait_for_image(board()));
        if (!read) {
            return std::nullopt;
        }
        // Every image is handed on as 8-bit RGBA.
        glib::Object<GdkPixbuf> pixbuf(gdk_pixbuf_get_has_alpha(read.get())
                                           ? read.release()
                                           : gdk_pixbuf_add_alpha(read.get(), FALSE, 0, 0, 0));
        Image image;
        image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf.get()));
        image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf.get()));
        size_t rowBytes = static_cast<size_t>(image.width) * 4;
        // Pixbuf rows may be padded, whereas `Image` rows are not, so the two sides advance by
        // different steps.
        size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
        image.rgba.resize(rowBytes * image.height);
        // The last row may be shorter than the stride.
        for (size_t y = 0; y < image.height; ++y) {
            std::memcpy(image.rgba.data() + y * rowBytes, pixels + y * stride, rowBytes);
        }
        return image;
    }

    bool writeText(const std::string& text) override {
        // The length is passed explicitly and GTK copies the text. The call reports no result,
        // hence the fixed true.
        gtk_clipboard_set_text(board(), text.data(), static_cast<gint>(text.size()));
        return true;
    }

    bool writeHtml(const std::string& html) override {
        GtkTargetEntry target{const_cast<gchar*>(kHtml), 0, 0};
        // On success GTK holds the string until it calls `dropHtml`. On failure it ignores the
        // callbacks, so the string must be deleted here.
        auto* kept = new std::string(html);
        if (!gtk_clipboard_set_with_data(board(), &target, 1, giveHtml, dropHtml, kept)) {
            delete kept;
            return false;
        }
        return true;
    }

    bool writeImage(const Image& image) override {
        // `g_bytes_new` copies the pixels, so the clipboard's content outlives `image`. Eight
        // bits, alpha and a stride of width × 4 match the packed rows of `Image`.
        glib::Bytes bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
        glib::Object<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
            bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
            static_cast<int>(image.height), static_cast<int>(image.width) * 4));
        gtk_clipboard_set_image(board(), pixbuf.get());
        return true;
    }

    bool clear() override {
        // Clearing gives up only a clipboard this process owns: take it with nothing in it first,
        // so that another program's content goes too.
        GtkTargetEntry none{const_cast<gchar*>("corvane/none"), 0, 0};
        // The count of 0 offers no format; the entry is there only because GTK wants a non-null
        // array.
        if (!gtk_clipboard_set_with_data(board(), &none, 0, giveNothing, nullptr, nullptr)) {
            return false;
        }
        gtk_clipboard_clear(board());
        return true;
    }
};

} // namespace

// Making the backend does not touch the display; its methods reach for it when called.
std::unique_ptr<Backend> makeGtkBackend() {
    return std::make_unique<GtkClipboardBackend>();
}

} // namespace clipboard
