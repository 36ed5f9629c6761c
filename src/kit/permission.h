#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

// The application's declared limits: the native API switch, the method allow and block lists,
// the command allow list and the filesystem scopes. The lists are read once by init; every check
// answers from that read-only state (only the API switch is read anew) and may run on any thread.
namespace permission {

enum FileSystemAccessPermission { read = 0, write = 1 };

// Start-up, main thread, after the configuration is loaded and before the server starts.
// Resets and refills the lists (tests call it again for a new configuration). Values of the
// wrong shape never stop the runtime; a list that cannot be read grants nothing.
void init();

bool hasAPIAccess();
bool hasMethodAccess(const std::string& method);
// True when neither a method allow list nor a block list is configured: once the API is on,
// every native method may be called.
bool allowsEveryMethod();
bool hasCommandExecutionAccess(const std::string& command);
bool hasFileSystemPathAccess(const std::string& path, FileSystemAccessPermission access);
// Whether filesystem scopes are configured; without them every path may be touched.
bool hasFileSystemScopes();
// The resolved scopes that grant `access` (empty when scopes are not configured), the paths
// the user chose in dialogs included.
std::vector<std::string> __scopesFor(FileSystemAccessPermission access);
// Any thread: a file or folder the user chose in an open, save or folder dialog may be read and
// written for the rest of the run, as if it were a read-write scope of its own (nothing when no
// scopes are configured, where every path may be).
void grantChosenPath(const std::string& path);

// For the log, when hasMethodAccess(method) is false: which list refused it and what to change.
std::string __whyMethodRefused(const std::string& method);

// The native methods one caller may use, read from a nativeAllowList and a nativeBlockList by the
// rules of the application's own lists (the block list, when given, decides alone; a list of the
// wrong shape grants nothing). A window of the configuration's `windows` may have one of its own.
struct MethodSet {
    std::vector<std::string> allowedModules;
    std::vector<std::string> allowedMethods;
    std::vector<std::string> blockedModules;
    std::vector<std::string> blockedMethods;
    bool checkAllowList = false;
    bool checkBlockList = false;
    bool blockEveryMethod = false;
};
// Any thread. `allow` and `block` are the two lists as the configuration gives them (null when
// absent); `where` names them in the log lines about entries that cannot be read.
MethodSet readMethodSet(const nlohmann::json& allow, const nlohmann::json& block,
                        const std::string& where);
bool hasMethodAccess(const MethodSet& set, const std::string& method);
std::string __whyMethodRefused(const MethodSet& set, const std::string& method,
                               const std::string& where);
// Whether every method of `module` may be called: the whole module in the allow list, or no
// allow list at all, and the block list blocking none of it by name. `set` null: the
// application's lists.
bool allowsWholeModule(const MethodSet* set, const std::string& module);

bool __isWildcardMatch(const std::string& entry);
std::string __getModuleFromMethod(const std::string& method);
// Placeholders replaced, symbolic links resolved where the path exists, absolute, one trailing
// "/" removed. Empty when the path cannot be resolved.
std::string __normalizeScopePath(const std::string& path);
bool __isPathInScope(const std::string& path, const std::string& scope);

void __registerAllowList();
void __registerBlockList();
void __regiserCommandAllowList();
void __registerScopesLists();

} // namespace permission
