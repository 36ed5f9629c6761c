#pragma once

#include "kit/method_table.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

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
json readFile(const json& input);
json readBinaryFile(const json& input);
json writeFile(const json& input);
json writeBinaryFile(const json& input);
json appendFile(const json& input);
json appendBinaryFile(const json& input);
json __writeOrAppendFile(const json& input, bool append);
json __writeOrAppendBinaryFile(const json& input, bool append);

// Directories, copy, move, stats and paths.
json createDirectory(const json& input);
json remove(const json& input);
json readDirectory(const json& input);
json copy(const json& input);
json move(const json& input);
json getStats(const json& input);
json getAbsolutePath(const json& input);
json getRelativePath(const json& input);
json getPathParts(const json& input);
json getJoinedPath(const json& input);
json getNormalizedPath(const json& input);
json getUnnormalizedPath(const json& input);

// Opened-file streams.
json openFile(const json& input);
// Answers once the request has run: after the events of a read (see kit::Reply).
void updateOpenedFile(const json& input, std::function<void(json)> reply);
json getOpenedFileInfo(const json& input);
json getOpenedFiles(const json& input);

// Watchers.
json createWatcher(const json& input);
json removeWatcher(const json& input);
json getWatchers(const json& input);

// Permissions and ownership.
json getPermissions(const json& input);
json setPermissions(const json& input);
json access(const json& input);
json chmod(const json& input);
json chown(const json& input);

// The message parameter of a failure: the path, and why in parentheses when known.
std::string __withReason(const std::string& path, const std::string& reason);

} // namespace controllers
} // namespace fs
