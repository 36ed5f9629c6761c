// Reading and writing whole files, or windows of them, as text or as bytes.
#include "core/files/files.h"

#include "api/fs/api.h"
#include "kit/kit.h"

namespace fs::controllers {
namespace {

json read(const kit::Call& call, bool binary) {
    const auto& path = call.string("path");
    FileReaderOptions window{call.integer("pos"), call.integer("size")};
    const ResolvedPath& held = call.reached("path");
    if (binary) {
        std::vector<uint8_t> bytes;
        if (auto status = fs::readBytes(held.path, window, bytes); status != errors::CE_ST_OK) {
            return kit::failure(status, path);
        }
        return kit::success(kit::byteValue(std::move(bytes)));
    }
    FileReaderResult file = fs::readFile(held.path, window);
    if (file.status != errors::CE_ST_OK) {
        return kit::failure(file.status, path);
    }
    return kit::success(std::move(file.data));
}

} // namespace

json readFile(const kit::Call& call) {
    return read(call, false);
}

json readBinaryFile(const kit::Call& call) {
    return read(call, true);
}

json __writeOrAppendFile(const kit::Call& call, bool append) {
    const auto& path = call.string("path");
    if (!fs::writeFile({call.reached("path").path, call.string("data"), append})) {
        return kit::failure(errors::CE_FS_FILWRER, path);
    }
    return kit::success();
}

json __writeOrAppendBinaryFile(const kit::Call& call, bool append) {
    const auto& path = call.string("path");
    auto data = call.bytes("data");
    // Bad Base64 would otherwise empty the file and report success: the file stays as it was
    // (not even created). The row checks the scope by the path's text, so that nothing is
    // created before the bytes are known; the path is reached, for creating it, here.
    if (!data) {
        return kit::failure(errors::CE_FS_FILWRER, __withReason(path, "data is not Base64"));
    }
    ResolvedPath held;
    if (auto refused = kit::reachInScope(path, permission::write, Reach::create, held)) {
        return *refused;
    }
    if (!fs::writeFile(held.path, {data->data(), data->size()}, append)) {
        return kit::failure(errors::CE_FS_FILWRER, path);
    }
    return kit::success();
}

json writeFile(const kit::Call& call) {
    return __writeOrAppendFile(call, false);
}

json appendFile(const kit::Call& call) {
    return __writeOrAppendFile(call, true);
}

json writeBinaryFile(const kit::Call& call) {
    return __writeOrAppendBinaryFile(call, false);
}

json appendBinaryFile(const kit::Call& call) {
    return __writeOrAppendBinaryFile(call, true);
}

} // namespace fs::controllers
