#pragma once

#include "core/files/files.h"
#include "kit/permission.h"

#include <string>

namespace permission {

// `path` reached inside the filesystem scopes that grant `access`, in one step that no link
// swapped in by another process can lead astray: the lookup starts at the scope's directory and
// may not leave it, links included (links that stay inside the scope are followed, as before).
// The object reached is held open, and the answer's path names it through that descriptor, so
// what the method then does touches exactly what was judged. Refused when the path lies outside
// every such scope or leads outside through a link; without scopes, the path as given.
fs::ResolvedPath resolveInScopes(const std::string& path, FileSystemAccessPermission access,
                                 fs::Reach reach);

// resolveInScopes as the file layer's resolver: reading for `write` false.
fs::ResolvedPath __resolveForFiles(const std::string& path, bool write, fs::Reach reach);

} // namespace permission
