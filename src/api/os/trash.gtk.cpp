#include "api/os/trash.gtk.h"

#include <gio/gio.h>

namespace os {
namespace {

class GioTrash : public Trash {
public:
    bool moveToTrash(const std::string& path, std::string& reason) override {
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        bool moved = g_file_trash(file, nullptr, &error);
        if (!moved) {
            reason = error ? error->message : "unknown error";
        }
        g_clear_error(&error);
        g_object_unref(file);
        return moved;
    }
};

} // namespace

std::unique_ptr<Trash> makeGioTrash() {
    return std::make_unique<GioTrash>();
}

} // namespace os
