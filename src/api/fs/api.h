#pragma once

#include "kit/method_table.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

// The filesystem native API: reading and writing files, directories and paths, opened-file
// streams, watchers, permissions. Every method that touches a path checks it against the
// filesystem scopes first (reading or writing, as the method needs).
namespace fs {

const kit::MethodTable& methods();

// Closes every opened file and removes every watch (the runtime's reset for tests).
void __reset();

namespace controllers {

using json = nlohmann::json;

// Reading and writing files.
json readFile(const kit::Call& call);
json readBinaryFile(const kit::Call& call);
json writeFile(const kit::Call& call);
json writeBinaryFile(const kit::Call& call);
json appendFile(const kit::Call& call);
json appendBinaryFile(const kit::Call& call);
json __writeOrAppendFile(const kit::Call& call, bool append);
json __writeOrAppendBinaryFile(const kit::Call& call, bool append);

// Directories, copy, move, stats and paths.
json createDirectory(const kit::Call& call);
json remove(const kit::Call& call);
json readDirectory(const kit::Call& call);
json copy(const kit::Call& call);
json move(const kit::Call& call);
json getStats(const kit::Call& call);
json getAbsolutePath(const kit::Call& call);
json getRelativePath(const kit::Call& call);
json getPathParts(const kit::Call& call);
json getJoinedPath(const kit::Call& call);
json getNormalizedPath(const kit::Call& call);
json getUnnormalizedPath(const kit::Call& call);

// Opened-file streams.
json openFile(const kit::Call& call);
// Answers once the request has run: after the events of a read (see kit::Reply).
void updateOpenedFile(const kit::Call& call, std::function<void(json)> reply);
json getOpenedFileInfo(const kit::Call& call);
json getOpenedFiles(const kit::Call& call);

// Watchers.
json createWatcher(const kit::Call& call);
json removeWatcher(const kit::Call& call);
json getWatchers(const kit::Call& call);

// Permissions and ownership.
json getPermissions(const kit::Call& call);
json setPermissions(const kit::Call& call);
json access(const kit::Call& call);
json chmod(const kit::Call& call);
json chown(const kit::Call& call);

// The permission flags of getPermissions and setPermissions with their bits, `all` first.
const std::vector<std::pair<const char*, unsigned>>& __permissionFlags();

// The message parameter of a failure: the path, and why in parentheses when known.
std::string __withReason(const std::string& path, const std::string& reason);

} // namespace controllers
} // namespace fs
