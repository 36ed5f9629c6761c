#pragma once

#include "core/errors.h"
#include "kit/method_table.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The application's own files for pages and extensions: listed, examined, read and copied out
// to the disk, from whichever place the resource store found them in.
namespace res {

// Whether a resource path may be used at all: no NUL byte and no ".." component, so that in
// directory mode it cannot lead out of the application directory.
bool isSafePath(const std::string& path);

// Bundle and embedded modes: writes every file below the directory `path` of the file tree to
// `destination`, keeping the layout below `path`, and creating what is missing. Nothing is ever
// written outside `destination`: a file whose names in the tree could lead elsewhere (".." or
// "." components, "/" or NUL inside a name) is not written, and no symbolic link below
// `destination` is followed. CE_RS_NOPATHE when `path` is not in the tree, CE_RS_DIREXTF when a
// file could not be written.
errors::StatusCode extractTree(const std::string& path, const std::string& destination);

const kit::MethodTable& methods();

// All on the server thread; they only read the file tree, which start-up settled.
namespace controllers {
std::vector<std::string> __getAllFiles();
nlohmann::json getFiles(const kit::Call& call);
nlohmann::json getStats(const kit::Call& call);
nlohmann::json extractFile(const kit::Call& call);
nlohmann::json extractDirectory(const kit::Call& call);
nlohmann::json readFile(const kit::Call& call);
nlohmann::json readBinaryFile(const kit::Call& call);
} // namespace controllers

} // namespace res
