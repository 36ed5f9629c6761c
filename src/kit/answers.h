#pragma once

#include "core/errors.h"
#include "core/files/files.h"
#include "kit/permission.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// The answers of native methods, built in one place: every controller and the router's checks
// answer through these.
namespace kit {

using json = nlohmann::json;

// Bytes in an answer: raw in a binary message to a client that takes them, Base64 text to any
// other.
json byteValue(std::vector<uint8_t> bytes);

// Whether the filesystem scopes allow `access` to `path`; the CE_FS_SCOPERR answer when not.
std::optional<json> checkScope(const std::string& path,
                               permission::FileSystemAccessPermission access);
// The CE_FS_SCOPERR answer for `path`, logged with what to change.
json scopeRefusal(const std::string& path, permission::FileSystemAccessPermission access);
// checkScope, and `path` reached inside the scopes in the same step (see
// permission::resolveInScopes): the method then works on `reached.path`, which names what was
// judged even if a link is swapped in meanwhile, and is empty when nothing could be reached.
std::optional<json> reachInScope(const std::string& path,
                                 permission::FileSystemAccessPermission access, fs::Reach reach,
                                 fs::ResolvedPath& reached);

// The CE_OS_CMDNALW answer for `command`, logged with what to change. Only the program is
// named in the log: the rest of a command line may hold what should not be written to a file.
json commandRefusal(const std::string& command);

// {"success": true}
json success();
// {"returnValue": value, "success": true}
json success(json returnValue);
// {"message": text, "success": true}
json successMessage(const std::string& text);
// `members` with "success": true added.
json successWith(json members);
// {"error": {"code": ..., "message": ...}}
json failure(errors::StatusCode code, const std::string& detail = "");
// The answer to a member whose value the method cannot use: the missing-parameter error naming
// it, as if it were absent. `why` goes to the log, to tell the caller what the value must be.
json invalid(const char* name, const std::string& why);
// The answer to a system error that none of the method's codes describes: the error is logged
// with `what`, and the answer is the execution error, as for any unexpected failure.
json systemError(const std::string& what, const std::error_code& error);

} // namespace kit
