#include "api/os/trash.gtk.h"

#include "core/system/glib_ptr.gtk.h"

#include <gio/gio.h>

namespace os {
namespace {

class GioTrash : public Trash {
public:
    bool moveToTrash(const std::string& path, std::string& reason) override {
        glib::Object<GFile> file(g_file_new_for_path(path.c_str()));
        glib::Error error;
        bool moved = g_file_trash(file.get(), nullptr, error.out());
        if (!moved) {
            reason = error.message();
        }
        return moved;
    }
};

} // namespace

std::unique_ptr<Trash> makeGioTrash() {
    return std::make_unique<GioTrash>();
}

} // namespace os
