// Reading and writing whole files, or windows of them, as text or as bytes.
#include "core/files/files.h"

#include "api/fs/api.h"
#include "kit/kit.h"

namespace fs::controllers {
namespace {

json read(const json& input, bool binary) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    FileReaderOptions window{kit::clamped(input, "pos", -1), kit::clamped(input, "size", -1)};
    ResolvedPath held;
    if (auto refused = kit::reachInScope(path, permission::read, Reach::examine, held)) {
        return *refused;
    }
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

json readFile(const json& input) {
    return read(input, false);
}

json readBinaryFile(const json& input) {
    return read(input, true);
}

json __writeOrAppendFile(const json& input, bool append) {
    if (auto missing = kit::require(input, {"path", "data"})) {
        return *missing;
    }
    FileWriterOptions request{kit::get<std::string>(input, "path"),
                              kit::get<std::string>(input, "data"), append};
    ResolvedPath held;
    if (auto refused =
            kit::reachInScope(request.filename, permission::write, Reach::create, held)) {
        return *refused;
    }
    if (!fs::writeFile({held.path, std::move(request.data), append})) {
        return kit::failure(errors::CE_FS_FILWRER, request.filename);
    }
    return kit::success();
}

json __writeOrAppendBinaryFile(const json& input, bool append) {
    if (auto missing = kit::require(input, {"path", "data"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    auto data = kit::bytes(input, "data");
    // Bad Base64 would otherwise empty the file and report success: the file stays as it was
    // (not even created).
    if (!data) {
        if (auto refused = kit::checkScope(path, permission::write)) {
            return *refused;
        }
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

json writeFile(const json& input) {
    return __writeOrAppendFile(input, false);
}

json appendFile(const json& input) {
    return __writeOrAppendFile(input, true);
}

json writeBinaryFile(const json& input) {
    return __writeOrAppendBinaryFile(input, false);
}

json appendBinaryFile(const json& input) {
    return __writeOrAppendBinaryFile(input, true);
}

} // namespace fs::controllers
