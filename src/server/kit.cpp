#include "server/kit.h"

#include "helpers/text.h"
#include "log.h"

namespace kit {

bool has(const json& input, const char* name) {
    if (!input.is_object()) {
        return false;
    }
    auto it = input.find(name);
    return it != input.end() && !it->is_null();
}

std::optional<json> require(const json& input, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!has(input, name)) {
            return json{{"error", errors::makeMissingArgErrorPayload(name)}};
        }
    }
    return std::nullopt;
}

void __throwWrongType(const char* name, const char* expected) {
    throw WrongType(std::string("the member ") + name + " must be " + expected);
}

std::optional<json> checkScope(const std::string& path,
                               permission::FileSystemAccessPermission access) {
    if (permission::hasFileSystemPathAccess(path, access)) {
        return std::nullopt;
    }
    debug::log(debug::WARNING, std::string(access == permission::read ? "Reading " : "Writing ") +
                                   path +
                                   " was refused: it lies outside the filesystemScopes of the "
                                   "configuration. Add it, or a folder above it, with \"" +
                                   (access == permission::read ? "read" : "write") + "\" access.");
    std::string shown = path;
    return failure(errors::CE_FS_SCOPERR, helpers::normalizePath(shown));
}

json success() {
    return {{"success", true}};
}

json success(json returnValue) {
    return {{"returnValue", std::move(returnValue)}, {"success", true}};
}

json successMessage(const std::string& text) {
    return {{"message", text}, {"success", true}};
}

json successWith(json members) {
    members["success"] = true;
    return members;
}

json failure(errors::StatusCode code, const std::string& detail) {
    return {{"error", errors::makeErrorPayload(code, detail)}};
}

} // namespace kit
