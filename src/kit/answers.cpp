#include "kit/answers.h"

#include "core/log.h"
#include "core/text/commands.h"
#include "core/text/text.h"
#include "kit/scoped_path.h"

namespace kit {

json commandRefusal(const std::string& command) {
    auto words = helpers::tokenizeCommand(command);
    std::string program = words.empty() ? std::string("(no program)") : words.front();
    debug::log(debug::WARNING, "Running " + program +
                                   " was refused: it matches no pattern of commandAllowList in "
                                   "the configuration (or the command uses shell syntax). Add a "
                                   "pattern for it there to allow it.");
    return failure(errors::CE_OS_CMDNALW, command);
}

json scopeRefusal(const std::string& path, permission::FileSystemAccessPermission access) {
    debug::log(debug::WARNING, std::string(access == permission::read ? "Reading " : "Writing ") +
                                   path +
                                   " was refused: it lies outside the filesystemScopes of the "
                                   "configuration. Add it, or a folder above it, with \"" +
                                   (access == permission::read ? "read" : "write") + "\" access.");
    std::string shown = path;
    return failure(errors::CE_FS_SCOPERR, helpers::normalizePath(shown));
}

json byteValue(std::vector<uint8_t> bytes) {
    return json::binary(std::move(bytes));
}

std::optional<json> checkScope(const std::string& path,
                               permission::FileSystemAccessPermission access) {
    if (permission::hasFileSystemPathAccess(path, access)) {
        return std::nullopt;
    }
    return scopeRefusal(path, access);
}

std::optional<json> reachInScope(const std::string& path,
                                 permission::FileSystemAccessPermission access, fs::Reach reach,
                                 fs::ResolvedPath& reached) {
    reached = permission::resolveInScopes(path, access, reach);
    if (!reached.refused) {
        return std::nullopt;
    }
    return scopeRefusal(path, access);
}

// The answers below are built member by member: an initializer list copies each value once
// more, and checks whether it forms an object, on every call.
json success() {
    json answer(json::value_t::object);
    answer["success"] = true;
    return answer;
}

json success(json returnValue) {
    json answer(json::value_t::object);
    answer["returnValue"] = std::move(returnValue);
    answer["success"] = true;
    return answer;
}

json successMessage(const std::string& text) {
    json answer(json::value_t::object);
    answer["message"] = text;
    answer["success"] = true;
    return answer;
}

json successWith(json members) {
    members["success"] = true;
    return members;
}

json failure(errors::StatusCode code, const std::string& detail) {
    return {{"error", errors::makeErrorPayload(code, detail)}};
}

json invalid(const char* name, const std::string& why) {
    debug::log(debug::WARNING,
               std::string("A native call was refused: its member ") + name + " " + why + ".");
    return {{"error", errors::makeMissingArgErrorPayload(name)}};
}

json systemError(const std::string& what, const std::error_code& error) {
    debug::log(debug::ERROR, what + ": " + error.message());
    return failure(errors::CE_RT_NATRTER);
}

} // namespace kit
