#pragma once

#include <string>

// Opening a path so that no step of its lookup leaves a directory: the way a filesystem scope is
// held against links that another process swaps in while a method runs.
namespace fs {

// Opens `relative` below the directory `dirfd` as openat(2) would with `flags` and `mode`, except
// that no step of the lookup may leave that directory: a "..", an absolute path or a symbolic link
// (absolute, or relative and climbing out) that would fails with EXDEV, a loop of links with ELOOP,
// and /proc's magic links are never followed. An empty `relative` names the directory itself.
// The descriptor (close-on-exec), or -1 with errno.
int openBeneath(int dirfd, const std::string& relative, int flags, unsigned mode = 0);

// openBeneath without openat2(2), by a walk of one component at a time that never follows a
// link by name: what runs on kernels that lack openat2. Exposed for its test.
int __openBeneathByWalk(int dirfd, const std::string& relative, int flags, unsigned mode = 0);

// Whether an errno of openBeneath means the path leads outside the directory.
bool leadsOutside(int error);

} // namespace fs
