// Reading and writing whole files, or windows of them, as text or as Base64.
#include "files.h"

#include "api/fs/api.h"
#include "base64.h"
#include "server/kit.h"

#include <array>

namespace fs::controllers {
namespace {

json read(const json& input, bool binary) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    FileReaderOptions window{kit::clamped(input, "pos", -1), kit::clamped(input, "size", -1)};
    if (auto refused = kit::checkScope(path, permission::read)) {
        return *refused;
    }
    FileReaderResult file = fs::readFile(path, window);
    if (file.status != errors::CE_ST_OK) {
        return kit::failure(file.status, path);
    }
    return kit::success(binary ? base64::to_base64(file.data) : std::move(file.data));
}

// Standard Base64: the alphabet, then at most two "=" that fill the last group of four;
// unpadded text is taken too. The codec itself skips "=" wherever it stands and turns other
// foreign characters into nothing, which would write garbage or an empty file.
bool isBase64(const std::string& text) {
    static const auto alphabet = [] {
        std::array<bool, 256> in{};
        for (unsigned char c : base64::get_base64_chars()) {
            in[c] = true;
        }
        return in;
    }();
    size_t body = text.find_last_not_of('=') + 1; // 0 when the text is all "=" (or empty)
    size_t padding = text.size() - body;
    for (size_t i = 0; i < body; ++i) {
        if (!alphabet[static_cast<unsigned char>(text[i])]) {
            return false;
        }
    }
    if (padding > 2 || (padding > 0 && text.size() % 4 != 0)) {
        return false;
    }
    return body % 4 != 1;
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
    if (auto refused = kit::checkScope(request.filename, permission::write)) {
        return *refused;
    }
    if (!fs::writeFile(request)) {
        return kit::failure(errors::CE_FS_FILWRER, request.filename);
    }
    return kit::success();
}

json __writeOrAppendBinaryFile(const json& input, bool append) {
    if (auto missing = kit::require(input, {"path", "data"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    auto text = kit::get<std::string>(input, "data");
    if (auto refused = kit::checkScope(path, permission::write)) {
        return *refused;
    }
    // Bad Base64 would otherwise empty the file and report success: the file stays as it was.
    if (!isBase64(text)) {
        return kit::failure(errors::CE_FS_FILWRER, __withReason(path, "data is not Base64"));
    }
    if (!fs::writeFile({path, base64::from_base64(text), append})) {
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
