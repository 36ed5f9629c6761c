#pragma once

#include "core/errors.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

// The mount table: URL path prefixes served from directories. Any thread; one lock guards it.
namespace router {

// Both arguments are normalised in place. CE_ST_OK, CE_FS_NOPATHE, CE_FS_NOTADIR or
// CE_SR_MPINUSE; throws on a system error while examining the target.
errors::StatusCode mountPath(std::string& path, std::string& target);
bool unmountPath(std::string& path);
std::map<std::string, std::string> getMounts();

// The first mount, in ascending order of mount path, that holds `path` (a decoded URL path without
// the document root) by whole components: the mount path is the path itself or is followed in it
// by a "/", so /data holds /data/x but neither /database nor /data../x. {its target, the rest of
// the path}.
std::optional<std::pair<std::string, std::string>> __findMount(const std::string& path);

// Tests only: forgets every mount, as a new process would.
void __clearMounts();

} // namespace router
