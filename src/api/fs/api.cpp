#include "api/fs/api.h"

#include "api/fs/streams.h"
#include "api/fs/watcher.h"
#include "kit/kit.h"

#include <map>

namespace fs {

void __reset() {
    __closeAllOpenedFiles();
    __removeAllWatchers();
}

namespace controllers {

// With "/a/b" and "no space" this gives "/a/b (no space)"; an empty reason leaves the path bare.
std::string __withReason(const std::string& path, const std::string& reason) {
    return reason.empty() ? path : path + " (" + reason + ")";
}

} // namespace controllers

namespace {

kit::Type entryType() {
    using namespace kit::rows;
    return choice({"FILE", "DIRECTORY", "OTHER"}).named("EntryType");
}

// The permission flags, all of them booleans: given to setPermissions, answered by
// getPermissions.
std::vector<kit::Member> flags(bool given) {
    using namespace kit::rows;
    static const std::map<std::string, const char*> docs{
        {"all", "Read, write and execute for everyone (0777)."},
        {"ownerAll", "Read, write and execute for the owner (0700)."},
        {"groupAll", "Read, write and execute for the group (0070)."},
        {"othersAll", "Read, write and execute for others (0007)."},
        {"ownerRead", "0400"},
        {"ownerWrite", "0200"},
        {"ownerExec", "0100"},
        {"groupRead", "0040"},
        {"groupWrite", "0020"},
        {"groupExec", "0010"},
        {"othersRead", "0004"},
        {"othersWrite", "0002"},
        {"othersExec", "0001"},
    };
    std::vector<kit::Member> members;
    for (const auto& [name, bits] : controllers::__permissionFlags()) {
        if (given) {
            members.emplace_back(name, boolean(), byDefault(false), docs.at(name));
        } else {
            members.emplace_back(name, boolean(), required, docs.at(name));
        }
    }
    return members;
}

kit::Member readPath(const char* doc = "The path.") {
    using namespace kit::rows;
    return {"path", text(), required, doc, reach(permission::read, fs::Reach::examine)};
}

kit::Member writePath(fs::Reach how, const char* doc = "The path.") {
    using namespace kit::rows;
    return {"path", text(), required, doc, reach(permission::write, how)};
}

kit::Member bareName(const char* name, const char* doc) {
    using namespace kit::rows;
    return {name, text(), required, doc};
}

} // namespace

const kit::MethodTable& methods() {
    using namespace kit::rows;
    using namespace controllers;
    using fs::Reach;
    using kit::Thread;
    const char* noScope = " (no scope check)";
    const std::string window = "; `pos` and `size` may be fractions (cut towards zero), negative "
                               "(from the start, to the end) or beyond any file (nothing is read).";
    static const kit::MethodTable table{
        {"filesystem.access",
         access,
         "Tests the runtime's access to a path, as POSIX access() does; CE_FS_ACSFAIL when it "
         "fails.",
         {readPath(),
          {"mode", integer(), byDefault(0),
           "0 (exists) or the sum of 4 (read), 2 (write), 1 (execute)."}},
         ok()},
        {"filesystem.appendBinaryFile",
         appendBinaryFile,
         "Appends bytes to a file, creating it when missing; Base64 that does not decode is "
         "refused with CE_FS_FILWRER and the file is left as it was.",
         {{"path", text(), required, "The file.", inScope(permission::write)},
          {"data", bytes(), required, "The bytes."}},
         ok()},
        {"filesystem.appendFile",
         appendFile,
         "Appends text to a file, creating it when missing.",
         {writePath(Reach::create, "The file."), {"data", text(), required, "The text."}},
         ok()},
        {"filesystem.chmod",
         chmod,
         "Changes a path's mode; CE_FS_CHMDERR when it cannot.",
         {writePath(Reach::examine),
          {"mode", integer(), required, "The mode as a number: 493 for 0755."}},
         ok()},
        {"filesystem.chown",
         chown,
         "Changes a path's owner and group; CE_FS_CHWNERR when it cannot.",
         {writePath(Reach::examine),
          {"uid", integer(), required, "The owner's id; -1 keeps it."},
          {"gid", integer(), required, "The group's id; -1 keeps it."}},
         ok()},
        {"filesystem.copy",
         copy,
         "Copies a file, or a tree (links followed; only regular files and directories are "
         "copied); a directory copied into itself, or a tree whose links loop, fails with "
         "CE_FS_COPYERR before anything loops.",
         {{"source", text(), required, "What to copy.", reach(permission::read, Reach::examine)},
          {"destination", text(), required, "Where to; into it when it is a directory.",
           reach(permission::write, Reach::examine)},
          {"recursive", boolean(), byDefault(true),
           "false: only the files directly inside a source directory."},
          {"overwrite", boolean(), byDefault(true), "Replace existing files."},
          {"skip", boolean(), byDefault(false), "Keep existing files (wins over overwrite)."}},
         message("\"Copy operation was successful\".")},
        {"filesystem.createDirectory",
         createDirectory,
         "Creates a directory and its missing parents; CE_FS_DIRCRER when it exists.",
         {writePath(Reach::entry, "The directory.")},
         message("\"Directory \" + PATH + \" was created\".")},
        kit::Method{"filesystem.createWatcher",
                    createWatcher,
                    "Watches a directory tree, directories made or moved into it later "
                    "included; its changes arrive as \"watchFile\" events. Watching the same "
                    "path text twice answers the same id; a tree with more directories than "
                    "fs.inotify.max_user_watches allows is refused whole with CE_FS_UNLCWAT.",
                    {writePath(Reach::examine, "The directory.")},
                    value(integer(1), "The watch's id.")}
            .sends({"watchFile"}),
        {"filesystem.getAbsolutePath",
         getAbsolutePath,
         std::string("The path made absolute against the runtime's current directory") + noScope +
             ".",
         {bareName("path", "The path.")},
         value(text(), "The absolute path.")},
        {"filesystem.getJoinedPath",
         getJoinedPath,
         std::string("The paths joined, made absolute, with the links of its existing part "
                     "resolved") +
             noScope + ".",
         {{"paths", list(text()), required, "The parts, in order."}},
         value(text(), "The joined path.")},
        {"filesystem.getNormalizedPath",
         getNormalizedPath,
         std::string("The path without a trailing \"/\"") + noScope + ".",
         {bareName("path", "The path.")},
         value(text(), "The path."),
         Thread::quick},
        {"filesystem.getOpenedFileInfo",
         getOpenedFileInfo,
         "Where an opened file stands, as of the requests whose events were sent; "
         "CE_FS_UNLTFOP for an id that names no opened file.",
         {{"id", integer(), required, "The id openFile answered."}},
         value(object({{"id", integer(), required, "The opened file's id."},
                       {"eof", boolean(), required, "Whether its end was read."},
                       {"pos", integer(), required, "Where the next read starts."},
                       {"lastRead", integer(), required, "The size of the last read."}})
                   .named("OpenedFileInfo"))},
        {"filesystem.getOpenedFiles",
         getOpenedFiles,
         "The ids of the files opened with openFile and not closed.",
         {},
         value(list(integer()), "The ids.")},
        {"filesystem.getPathParts",
         getPathParts,
         std::string("The parts of a path: its root, relative part, parent, file name, stem and "
                     "extension") +
             noScope + ".",
         {bareName("path", "The path.")},
         value(object({{"rootName", text(), required, ""},
                       {"rootDirectory", text(), required, ""},
                       {"rootPath", text(), required, ""},
                       {"relativePath", text(), required, ""},
                       {"parentPath", text(), required, ""},
                       {"filename", text(), required, ""},
                       {"stem", text(), required, ""},
                       {"extension", text(), required, ""}})
                   .named("PathParts")),
         Thread::quick},
        {"filesystem.getPermissions",
         getPermissions,
         "A path's permission flags; CE_FS_NOPATHE when it cannot be examined.",
         {readPath()},
         value(object(flags(false))
                   .named("PermissionFlags", "Permission bits by name, `all` to `othersExec`."))},
        {"filesystem.getRelativePath",
         getRelativePath,
         std::string("The path relative to `base`") + noScope + ".",
         {bareName("path", "The path."),
          {"base", text(), optional, "The base; the runtime's current directory when absent."}},
         value(text(), "The relative path.")},
        {"filesystem.getStats",
         getStats,
         "Size, kind and times of a path; CE_FS_NOPATHE when it cannot be examined.",
         {readPath()},
         value(object({{"size", integer(), required, "Bytes."},
                       {"isFile", boolean(), required, ""},
                       {"isDirectory", boolean(), required, ""},
                       {"createdAt", integer(), required,
                        "Milliseconds since the epoch (whole seconds)."},
                       {"modifiedAt", integer(), required,
                        "Milliseconds since the epoch (whole seconds)."}})
                   .named("FileStats"))},
        {"filesystem.getUnnormalizedPath",
         getUnnormalizedPath,
         std::string("The path in the platform's own form: on Linux, unchanged") + noScope + ".",
         {bareName("path", "The path.")},
         value(text(), "The path."),
         Thread::quick},
        {"filesystem.getWatchers",
         getWatchers,
         "The directory watchers.",
         {},
         value(list(object({{"id", integer(1), required, "The watch's id."},
                            {"path", text(), required, "The path it watches, as it was given."}})
                        .named("Watcher")))},
        {"filesystem.move",
         move,
         "Renames a path: replaces a destination file, fails across file systems "
         "(CE_FS_MOVEERR).",
         {{"source", text(), required, "What to move.", reach(permission::write, Reach::entry)},
          {"destination", text(), required, "Its new path.",
           reach(permission::write, Reach::entry)}},
         message("\"File move operation was successful\".")},
        {"filesystem.openFile",
         openFile,
         "Opens a regular file as a stream, read with updateOpenedFile. Opened files may use "
         "half of the process's descriptor limit; beyond that CE_FS_FILOPER says so.",
         {readPath("The file.")},
         value(integer(0), "The opened file's id.")},
        {"filesystem.readBinaryFile",
         readBinaryFile,
         "The file as bytes, or the window of `size` bytes from `pos`" + window,
         {readPath("The file."),
          {"pos", clampedInteger(), byDefault(-1), "Where to start."},
          {"size", clampedInteger(), byDefault(-1), "How many bytes."}},
         value(bytes(), "The bytes.")},
        kit::Method{"filesystem.readDirectory",
                    readDirectory,
                    "The entries of a directory (with `recursive`, of its whole tree); links to "
                    "directories are listed, not entered. Every answer carries the listing, "
                    "failures an empty one.",
                    {readPath("The directory."),
                     {"recursive", boolean(), byDefault(false), "The whole tree."}},
                    value(list(object({{"entry", text(), required, "The entry's name."},
                                       {"path", text(), required, "Its path."},
                                       {"type", entryType(), required, "Its kind."}})
                                   .named("DirectoryEntry")),
                          "The entries.")}
            .failuresCarry(json::array()),
        {"filesystem.readFile",
         readFile,
         "The file as text, or the window of `size` bytes from `pos`" + window,
         {readPath("The file."),
          {"pos", clampedInteger(), byDefault(-1), "Where to start."},
          {"size", clampedInteger(), byDefault(-1), "How many bytes."}},
         value(text(), "The text.")},
        {"filesystem.remove",
         remove,
         "Removes a file, or a directory with everything in it (links are removed, not "
         "followed).",
         {writePath(Reach::entry)},
         message("PATH + \" was removed\".")},
        {"filesystem.removeWatcher",
         removeWatcher,
         "Stops a watcher; CE_FS_NOWATID for an id that names none.",
         {{"id", integer(), required, "The watch's id."}},
         value(integer(), "The id.")},
        {"filesystem.setPermissions", setPermissions,
         "Changes a path's permission bits by their flags.",
         [] {
             std::vector<kit::Member> params{
                 writePath(Reach::examine),
                 {"mode", choice({"ADD", "REMOVE", "REPLACE"}), byDefault("REPLACE"),
                  "Add the flags given, remove them, or make them the bits (any other value "
                  "replaces)."}};
             for (auto& flag : flags(true)) {
                 params.push_back(std::move(flag));
             }
             return params;
         }(),
         value(integer(0), "The permission bits applied.")},
        kit::Method{"filesystem.updateOpenedFile",
                    updateOpenedFile,
                    "Asks an opened file for a block (\"read\", \"readBinary\"), every remaining "
                    "block (\"readAll\", \"readAllBinary\"), a move (\"seek\") or its end "
                    "(\"close\"). The blocks arrive as \"openedFile\" events, and the answer "
                    "comes after the last event of the request; \"close\" takes effect at once. "
                    "CE_FS_UNLTOUP for an id that names no opened file.",
                    {{"id", integer(), required, "The id openFile answered."},
                     {"event",
                      choice({"read", "readBinary", "readAll", "readAllBinary", "seek", "close"})
                          .named("OpenedFileAction"),
                      required, "What to do."},
                     {"data", clampedInteger().lenient(), byDefault(-1),
                      "The block size of a read (256 when negative), or where a seek goes; "
                      "\"close\" ignores it."}},
                    ok()}
            .sends({"openedFile"}),
        {"filesystem.writeBinaryFile",
         writeBinaryFile,
         "Writes bytes to a file, replacing what it held; Base64 that does not decode is refused "
         "with CE_FS_FILWRER and the file is left as it was (not even created).",
         {{"path", text(), required, "The file.", inScope(permission::write)},
          {"data", bytes(), required, "The bytes."}},
         ok()},
        {"filesystem.writeFile",
         writeFile,
         "Writes text to a file, replacing what it held.",
         {writePath(Reach::create, "The file."), {"data", text(), required, "The text."}},
         ok()},
    };
    return table;
}

} // namespace fs
