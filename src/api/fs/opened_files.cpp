// The native methods of opened-file streams.
#include "api/fs/api.h"
#include "api/fs/streams.h"
#include "kit/kit.h"

#include <limits>

namespace fs::controllers {
namespace {

bool isIdRange(int64_t id) {
    return id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max();
}

} // namespace

json openFile(const kit::Call& call) {
    std::string problem;
    int32_t id = fs::openFile(call.reached("path").path, &problem);
    if (id < 0) {
        return kit::failure(errors::CE_FS_FILOPER, __withReason(call.string("path"), problem));
    }
    return kit::success(id);
}

void updateOpenedFile(const kit::Call& call, kit::Reply reply) {
    auto id = call.integer("id");
    OpenedFileEvent request{static_cast<int32_t>(id), call.string("event")};
    if (request.event == "seek") {
        request.pos = call.integer("data");
    } else if (request.event != "close") {
        request.size = call.integer("data");
    }
    // The reply leaves once the request has run, so it follows the events of a read on the
    // caller's connection: a page that awaits a read has its data. An id beyond 32 bits never
    // named an opened file.
    if (!isIdRange(id) || !fs::updateOpenedFile(request, [reply] { reply(kit::success()); })) {
        reply(kit::failure(errors::CE_FS_UNLTOUP, std::to_string(id)));
    }
}

json getOpenedFileInfo(const kit::Call& call) {
    auto id = call.integer("id");
    auto info = isIdRange(id) ? fs::getOpenedFileInfo(static_cast<int32_t>(id)) : std::nullopt;
    if (!info) {
        return kit::failure(errors::CE_FS_UNLTFOP, std::to_string(id));
    }
    return kit::success(
        {{"id", info->id}, {"eof", info->eof}, {"pos", info->pos}, {"lastRead", info->lastRead}});
}

json getOpenedFiles(const kit::Call&) {
    return kit::success(fs::getOpenedFiles());
}

} // namespace fs::controllers
