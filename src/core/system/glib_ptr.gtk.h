#pragma once

// Owners for what GLib and the libraries built on it hand out. Whatever a back end receives with
// a reference or an allocation (an object, a string, a list, a variant, an error) is held by one
// of these from the moment it arrives, so that no early return forgets to let it go.
#include <glib-object.h>
#include <memory>

namespace glib {

template <auto Free>
struct Release {
    template <typename T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};

// A T let go with `Free`: for any function of the GLib kind (gtk_selection_data_free,
// webkit_user_script_unref, ...) that no alias below names.
template <typename T, auto Free>
using Owned = std::unique_ptr<T, Release<Free>>;

// A reference to a GObject, or to an instance of a type derived from it.
template <typename T>
using Object = Owned<T, g_object_unref>;
// A string from g_malloc.
using String = Owned<gchar, g_free>;
// A NULL-terminated array of strings (g_strfreev).
using Strings = Owned<gchar*, g_strfreev>;
using Variant = Owned<GVariant, g_variant_unref>;
using VariantIter = Owned<GVariantIter, g_variant_iter_free>;
using Bytes = Owned<GBytes, g_bytes_unref>;
using MainLoop = Owned<GMainLoop, g_main_loop_unref>;
using Source = Owned<GSource, g_source_unref>;
// A list whose elements belong to someone else: only the list is freed.
using List = Owned<GList, g_list_free>;

inline void freeStringList(GList* list) {
    g_list_free_full(list, g_free);
}
inline void freeStringSList(GSList* list) {
    g_slist_free_full(list, g_free);
}
// Lists that own their strings, freed with them.
using StringList = Owned<GList, freeStringList>;
using StringSList = Owned<GSList, freeStringSList>;

// The GError a call may set, freed when this goes:
//     glib::Error error;
//     if (!g_file_trash(file.get(), nullptr, error.out())) reason = error.message();
class Error {
public:
    Error() = default;
    ~Error() { clear(); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    // For the call that may set it; an error held from an earlier call is freed first, as GLib
    // wants an empty place.
    GError** out() {
        clear();
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    const GError* get() const { return error_; }
    const char* message() const { return error_ ? error_->message : "unknown error"; }

private:
    void clear() { g_clear_error(&error_); }

    GError* error_ = nullptr;
};

} // namespace glib
