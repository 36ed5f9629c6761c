#include "kit/permission.h"

#include "core/config/settings.h"
#include "core/files/files.h"
#include "core/log.h"
#include "core/text/commands.h"
#include "core/text/text.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

using json = nlohmann::json;

namespace permission {

// Written by init before the server thread exists, read-only afterwards.
std::vector<std::string> allowedModules;
std::vector<std::string> allowedMethods;
std::vector<std::string> blockedModules;
std::vector<std::string> blockedMethods;
std::vector<std::string> allowedCommandPatterns;
std::vector<std::string> fileSystemReadScopes;
std::vector<std::string> fileSystemWriteScopes;
bool shouldCheckAllowList = false;
bool shouldCheckBlockList = false;
bool shouldCheckCommandAllowList = false;
bool shouldCheckScopesLists = false;

namespace {

// The paths the user chose in dialogs, added while the server runs.
std::mutex chosenLock;
std::vector<std::string> chosenPaths;

// The first ${NAME} of `path` that is not one of the path placeholders, or "".
std::string unknownPlaceholder(const std::string& path) {
    std::string replaced = fs::applyPathConstants(path);
    size_t start = replaced.find("${");
    if (start == std::string::npos) {
        return "";
    }
    size_t end = replaced.find('}', start);
    return replaced.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

// A block list that cannot be read blocks everything: what it meant to forbid is unknown.
bool blockEveryMethod = false;
// Whether commandAllowList held any entry at all, valid or not: only a list written empty
// allows every command.
bool commandAllowListEmpty = true;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The strings of a list option. nullopt when the option is absent; an empty list (and an ERROR
// line) when it is present but not an array; entries that are not strings are skipped with an
// ERROR line.
std::optional<std::vector<std::string>>
readStringList(const std::string& key, const std::string& consequence, bool* hadEntries = nullptr) {
    json value = settings::getOptionForCurrentMode(key);
    if (value.is_null()) {
        return std::nullopt;
    }
    std::vector<std::string> entries;
    if (!value.is_array()) {
        debug::log(debug::ERROR, key + " is not a list of strings; " + consequence);
        if (hadEntries) {
            *hadEntries = true;
        }
        return entries;
    }
    if (hadEntries) {
        *hadEntries = !value.empty();
    }
    for (const auto& entry : value) {
        if (!entry.is_string()) {
            debug::log(debug::ERROR, key + " holds " + entry.dump() +
                                         ", which is not a string; the entry is skipped.");
            continue;
        }
        entries.push_back(entry.get<std::string>());
    }
    return entries;
}

void splitEntries(const std::vector<std::string>& entries, std::vector<std::string>& modules,
                  std::vector<std::string>& methods) {
    for (const auto& entry : entries) {
        if (__isWildcardMatch(entry)) {
            modules.push_back(__getModuleFromMethod(entry));
        } else {
            methods.push_back(entry);
        }
    }
}

bool hasParentSegment(const std::string& path) {
    for (const auto& part : std::filesystem::path(path)) {
        if (part == "..") {
            return true;
        }
    }
    return false;
}

} // namespace

void __registerAllowList() {
    auto entries = readStringList("nativeAllowList", "no native method is allowed.");
    if (!entries) {
        return;
    }
    splitEntries(*entries, allowedModules, allowedMethods);
    shouldCheckAllowList = true;
}

void __registerBlockList() {
    json value = settings::getOptionForCurrentMode("nativeBlockList");
    auto entries = readStringList("nativeBlockList", "every native method is blocked.");
    if (!entries) {
        return;
    }
    blockEveryMethod = !value.is_array();
    splitEntries(*entries, blockedModules, blockedMethods);
    shouldCheckBlockList = true;
}

void __regiserCommandAllowList() {
    bool hadEntries = false;
    auto entries = readStringList("commandAllowList", "no command is allowed.", &hadEntries);
    if (!entries) {
        return;
    }
    commandAllowListEmpty = !hadEntries;
    allowedCommandPatterns = *entries;
    shouldCheckCommandAllowList = true;
}

void __registerScopesLists() {
    json scopes = settings::getOptionForCurrentMode("filesystemScopes");
    if (scopes.is_null()) {
        return;
    }
    shouldCheckScopesLists = true;
    if (!scopes.is_object()) {
        debug::log(debug::ERROR,
                   "filesystemScopes is not an object of paths; no path may be read or written.");
        return;
    }
    for (const auto& [path, access] : scopes.items()) {
        bool read = access == "read" || access == "read-write";
        bool write = access == "write" || access == "read-write";
        if (!read && !write) {
            debug::log(debug::ERROR, "filesystemScopes." + path + " is " + access.dump() +
                                         ", not \"read\", \"write\" or \"read-write\"; the "
                                         "scope grants nothing.");
            continue;
        }
        if (std::string unknown = unknownPlaceholder(path); !unknown.empty()) {
            debug::log(debug::ERROR,
                       "filesystemScopes." + path + " names " + unknown +
                           ", which is not a path placeholder; the scope grants nothing. The "
                           "placeholders are ${CV_PATH}, ${CV_OSHOMEPATH}, ${CV_OSDATAPATH}, "
                           "${CV_OSCACHEPATH}, ${CV_OSDOCUMENTSPATH}, ${CV_OSPICTURESPATH}, "
                           "${CV_OSMUSICPATH}, ${CV_OSVIDEOPATH}, ${CV_OSDOWNLOADSPATH}, "
                           "${CV_OSDESKTOPPATH}, ${CV_OSTEMPPATH}, ${CV_OSSAVEGAMES1PATH} and "
                           "${CV_OSSAVEGAMES2PATH}.");
            continue;
        }
        std::string scope = __normalizeScopePath(path);
        if (scope.empty()) {
            debug::log(debug::ERROR, "filesystemScopes." + path +
                                         " cannot be resolved; the scope grants nothing.");
            continue;
        }
        if (read) {
            fileSystemReadScopes.push_back(scope);
        }
        if (write) {
            fileSystemWriteScopes.push_back(scope);
        }
    }
}

void init() {
    allowedModules.clear();
    allowedMethods.clear();
    blockedModules.clear();
    blockedMethods.clear();
    allowedCommandPatterns.clear();
    fileSystemReadScopes.clear();
    fileSystemWriteScopes.clear();
    {
        std::lock_guard<std::mutex> guard(chosenLock);
        chosenPaths.clear();
    }
    shouldCheckAllowList = false;
    shouldCheckBlockList = false;
    shouldCheckCommandAllowList = false;
    shouldCheckScopesLists = false;
    blockEveryMethod = false;
    commandAllowListEmpty = true;

    __registerAllowList();
    __registerBlockList();
    __regiserCommandAllowList();
    __registerScopesLists();
}

bool hasAPIAccess() {
    return settings::isNativeApiEnabled();
}

bool hasMethodAccess(const std::string& method) {
    if (shouldCheckBlockList) {
        return !blockEveryMethod && !contains(blockedModules, __getModuleFromMethod(method)) &&
               !contains(blockedMethods, method);
    }
    if (shouldCheckAllowList) {
        return contains(allowedModules, __getModuleFromMethod(method)) ||
               contains(allowedMethods, method);
    }
    return true;
}

bool allowsEveryMethod() {
    return !shouldCheckBlockList && !shouldCheckAllowList;
}

std::string __whyMethodRefused(const std::string& method) {
    std::string module = __getModuleFromMethod(method);
    if (shouldCheckBlockList) {
        if (blockEveryMethod) {
            return "nativeBlockList in the configuration is not a list of names, so it blocks "
                   "every method.";
        }
        return "nativeBlockList in the configuration names " +
               (contains(blockedMethods, method) ? method : module + ".*") +
               "; remove it there to allow the call.";
    }
    return "nativeAllowList in the configuration names neither " + method + " nor " + module +
           ".*; add one of them to allow the call.";
}

bool hasCommandExecutionAccess(const std::string& command) {
    if (!shouldCheckCommandAllowList || commandAllowListEmpty) {
        return true;
    }
    auto tokens = helpers::tokenizeCommand(command);
    if (tokens.empty()) {
        return false;
    }
    // "/usr/bin/../../tmp/x" must not pass the pattern "/usr/bin/*": a program path that climbs
    // is judged by where it lands.
    std::string program = tokens.front();
    if (hasParentSegment(program)) {
        program = std::filesystem::path(program).lexically_normal().string();
    }
    return std::any_of(
        allowedCommandPatterns.begin(), allowedCommandPatterns.end(),
        [&](const std::string& pattern) { return helpers::globalMatch(program, pattern); });
}

bool hasFileSystemPathAccess(const std::string& path, FileSystemAccessPermission access) {
    if (!shouldCheckScopesLists) {
        return true;
    }
    auto scopes = __scopesFor(access);
    return std::any_of(scopes.begin(), scopes.end(),
                       [&](const std::string& scope) { return __isPathInScope(path, scope); });
}

bool hasFileSystemScopes() {
    return shouldCheckScopesLists;
}

std::vector<std::string> __scopesFor(FileSystemAccessPermission access) {
    std::vector<std::string> scopes =
        access == write ? fileSystemWriteScopes : fileSystemReadScopes;
    std::lock_guard<std::mutex> guard(chosenLock);
    scopes.insert(scopes.end(), chosenPaths.begin(), chosenPaths.end());
    return scopes;
}

void grantChosenPath(const std::string& path) {
    if (!shouldCheckScopesLists || path.empty() || path.find('\0') != std::string::npos) {
        return;
    }
    // Judged as a scope is: where its links lead now.
    std::string scope = __normalizeScopePath(path);
    if (scope.empty()) {
        return;
    }
    std::lock_guard<std::mutex> guard(chosenLock);
    if (std::find(chosenPaths.begin(), chosenPaths.end(), scope) == chosenPaths.end()) {
        chosenPaths.push_back(scope);
    }
}

bool __isWildcardMatch(const std::string& entry) {
    return entry.size() >= 2 && entry.compare(entry.size() - 2, 2, ".*") == 0;
}

std::string __getModuleFromMethod(const std::string& method) {
    return method.substr(0, method.find('.'));
}

std::string __normalizeScopePath(const std::string& path) {
    std::error_code error;
    std::filesystem::path resolved =
        std::filesystem::weakly_canonical(fs::applyPathConstants(path), error);
    if (error) {
        return "";
    }
    if (resolved.is_relative()) {
        resolved = std::filesystem::absolute(resolved, error);
        if (error) {
            return "";
        }
    }
    std::string text = resolved.string();
    return helpers::normalizePath(text);
}

bool __isPathInScope(const std::string& path, const std::string& scope) {
    // The system reads a path only up to a NUL byte: such a path names some other file.
    if (path.find('\0') != std::string::npos) {
        return false;
    }
    std::string normalized = __normalizeScopePath(path);
    if (normalized.empty()) {
        return false;
    }
    // The root scope holds every absolute path.
    if (scope == "/") {
        return normalized.front() == '/';
    }
    return normalized.size() >= scope.size() && normalized.compare(0, scope.size(), scope) == 0 &&
           (normalized.size() == scope.size() || normalized[scope.size()] == '/');
}

namespace {

// The strings of a list given as a value (`name` in log lines), as readStringList reads an option.
std::optional<std::vector<std::string>> listOf(const json& value, const std::string& name,
                                               const std::string& consequence) {
    if (value.is_null()) {
        return std::nullopt;
    }
    std::vector<std::string> entries;
    if (!value.is_array()) {
        debug::log(debug::ERROR, name + " is not a list of strings; " + consequence);
        return entries;
    }
    for (const auto& entry : value) {
        if (!entry.is_string()) {
            debug::log(debug::ERROR, name + " holds " + entry.dump() +
                                         ", which is not a string; the entry is skipped.");
            continue;
        }
        entries.push_back(entry.get<std::string>());
    }
    return entries;
}

} // namespace

MethodSet readMethodSet(const json& allow, const json& block, const std::string& where) {
    MethodSet set;
    if (auto entries = listOf(allow, where + ".nativeAllowList", "no native method is allowed.")) {
        splitEntries(*entries, set.allowedModules, set.allowedMethods);
        set.checkAllowList = true;
    }
    if (auto entries =
            listOf(block, where + ".nativeBlockList", "every native method is blocked.")) {
        set.blockEveryMethod = !block.is_array();
        splitEntries(*entries, set.blockedModules, set.blockedMethods);
        set.checkBlockList = true;
    }
    return set;
}

bool hasMethodAccess(const MethodSet& set, const std::string& method) {
    if (set.checkBlockList) {
        return !set.blockEveryMethod &&
               !contains(set.blockedModules, __getModuleFromMethod(method)) &&
               !contains(set.blockedMethods, method);
    }
    if (set.checkAllowList) {
        return contains(set.allowedModules, __getModuleFromMethod(method)) ||
               contains(set.allowedMethods, method);
    }
    return true;
}

std::string __whyMethodRefused(const MethodSet& set, const std::string& method,
                               const std::string& where) {
    std::string module = __getModuleFromMethod(method);
    if (set.checkBlockList) {
        if (set.blockEveryMethod) {
            return where + ".nativeBlockList is not a list of names, so it blocks every method.";
        }
        return where + ".nativeBlockList names " +
               (contains(set.blockedMethods, method) ? method : module + ".*") +
               "; remove it there to allow the call.";
    }
    return where + ".nativeAllowList names neither " + method + " nor " + module +
           ".*; add one of them to allow the call.";
}

bool allowsWholeModule(const MethodSet* set, const std::string& module) {
    MethodSet application;
    if (!set) {
        application.allowedModules = allowedModules;
        application.blockedModules = blockedModules;
        application.blockedMethods = blockedMethods;
        application.checkAllowList = shouldCheckAllowList;
        application.checkBlockList = shouldCheckBlockList;
        application.blockEveryMethod = blockEveryMethod;
        set = &application;
    }
    if (set->checkBlockList) {
        std::string prefix = module + ".";
        return !set->blockEveryMethod && !contains(set->blockedModules, module) &&
               std::none_of(set->blockedMethods.begin(), set->blockedMethods.end(),
                            [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
    }
    return !set->checkAllowList || contains(set->allowedModules, module);
}

} // namespace permission
