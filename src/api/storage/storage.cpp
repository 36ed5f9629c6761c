#include "api/storage/storage.h"

#include "api/storage/secrets.h"
#include "core/config/settings.h"
#include "core/files/files.h"
#include "kit/kit.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using json = nlohmann::json;

namespace storage {
namespace {

constexpr const char* kKeyPattern = "^[a-zA-Z-_0-9]{1,50}$";
constexpr std::string_view kSuffix = ".corstorage";
// A value is written to ".KEY.corstorage-XXXXXX" first: hidden, and never ending in the suffix,
// so a temporary file left by a crash is never taken for a key.
constexpr std::string_view kTemporaryMark = ".corstorage-";

std::string storageDirectory;

std::string keyFile(const std::string& key) {
    return storageDirectory + "/" + key + std::string(kSuffix);
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The key a name of the storage directory stands for, when it is a key file's name.
std::optional<std::string> keyOf(std::string_view name) {
    if (!endsWith(name, kSuffix)) {
        return std::nullopt;
    }
    std::string key(name.substr(0, name.size() - kSuffix.size()));
    return isValidKey(key) ? std::optional<std::string>(std::move(key)) : std::nullopt;
}

// Whether a name is one of this module's temporary files: ".KEY.corstorage-" and six more.
bool isTemporaryName(std::string_view name) {
    size_t mark = name.rfind(kTemporaryMark);
    return !name.empty() && name.front() == '.' && mark != std::string_view::npos &&
           name.size() == mark + kTemporaryMark.size() + 6 &&
           isValidKey(std::string(name.substr(1, mark - 1)));
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The regular files directly in the storage directory (symbolic links followed), by name.
template <typename Visit>
bool forEachFile(Visit&& visit) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(storageDirectory.c_str()));
    if (!dir) {
        return false;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) {
            visit(name);
        }
    }
    return true;
}

} // namespace

void init() {
    bool system = settings::getOptionOr<std::string>("storageLocation", "app") == "system" ||
                  !settings::isAppPathWritable();
    storageDirectory =
        system ? settings::joinSystemDataPath("/.storage") : settings::joinAppPath("/.storage");
}

std::string getStorageDirectory() {
    return storageDirectory;
}

bool isValidKey(const std::string& key) {
    if (key.empty() || key.size() > 50) {
        return false;
    }
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

bool writeValue(const std::string& key, const std::string& value) {
    std::string target = keyFile(key);
    std::string temporary = storageDirectory + "/." + key + std::string(kTemporaryMark) + "XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A key file keeps the permissions it was given; a new one is the owner's only (0600).
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd, old.st_mode & 07777);
    }
    // The flush puts the bytes on the disk before the rename makes them the key's value, so a
    // power loss right after the rename cannot leave the key empty.
    bool ok = fs::writeAll(fd, value) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

std::optional<std::string> readValue(const std::string& key) {
    auto file = fs::readFile(keyFile(key));
    if (file.status != errors::CE_ST_OK) {
        return std::nullopt;
    }
    return std::move(file.data);
}

bool removeValue(const std::string& key) {
    return ::unlink(keyFile(key).c_str()) == 0;
}

std::optional<std::vector<std::string>> listKeys() {
    std::vector<std::string> keys;
    bool listed = forEachFile([&](std::string_view name) {
        if (auto key = keyOf(name)) {
            keys.push_back(std::move(*key));
        }
    });
    if (!listed) {
        return std::nullopt;
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::error_code createDirectory() {
    std::error_code error;
    std::filesystem::create_directories(storageDirectory, error);
    return error;
}

std::error_code clear() {
    std::vector<std::string> doomed;
    forEachFile([&](std::string_view name) {
        if (keyOf(name) || isTemporaryName(name)) {
            doomed.emplace_back(name);
        }
    });
    for (const auto& name : doomed) {
        std::string path = storageDirectory + "/" + name;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::error_code(errno, std::generic_category());
        }
    }
    // Gone when it held nothing else, as after a first start; files of others keep it.
    ::rmdir(storageDirectory.c_str());
    return {};
}

namespace controllers {

errors::StatusCode __validateStorageBucket(const std::string& key) {
    return isValidKey(key) ? errors::CE_ST_OK : errors::CE_ST_INVSTKY;
}

json __removeStorageBucket(const std::string& key) {
    if (!removeValue(key)) {
        return kit::failure(errors::CE_ST_STKEYRE, key);
    }
    return kit::successMessage("Storage key " + key + " was removed");
}

json setData(const kit::Call& call) {
    const auto& key = call.string("key");
    if (auto status = __validateStorageBucket(key); status != errors::CE_ST_OK) {
        return kit::failure(status, kKeyPattern);
    }
    if (auto error = createDirectory()) {
        return kit::systemError("Cannot create the storage directory " + storageDirectory, error);
    }
    if (!call.has("data")) {
        return __removeStorageBucket(key);
    }
    if (!writeValue(key, call.string("data"))) {
        return kit::failure(errors::CE_ST_STKEYWE, key);
    }
    return kit::success();
}

json getData(const kit::Call& call) {
    const auto& key = call.string("key");
    if (auto status = __validateStorageBucket(key); status != errors::CE_ST_OK) {
        return kit::failure(status, kKeyPattern);
    }
    auto value = readValue(key);
    if (!value) {
        return kit::failure(errors::CE_ST_NOSTKEX, key);
    }
    return kit::success(std::move(*value));
}

json removeData(const kit::Call& call) {
    const auto& key = call.string("key");
    if (auto status = __validateStorageBucket(key); status != errors::CE_ST_OK) {
        return kit::failure(status, kKeyPattern);
    }
    return __removeStorageBucket(key);
}

json getKeys(const kit::Call&) {
    auto keys = listKeys();
    if (!keys) {
        return kit::failure(errors::CE_ST_NOSTDIR, storageDirectory);
    }
    return kit::success(std::move(*keys));
}

json clear(const kit::Call&) {
    if (auto error = storage::clear()) {
        return kit::systemError("Cannot clear the storage directory " + storageDirectory, error);
    }
    return kit::successMessage("Storage was cleared");
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    using namespace controllers;
    const auto key = [] {
        return kit::Member(
            "key", text(), required,
            "1 to 50 letters, digits, \"-\" or \"_\"; anything else: CE_ST_INVSTKY.");
    };
    static const kit::MethodTable table{
        {"storage.clear",
         clear,
         "Removes every key of the application (and the temporary files of cut writes), then "
         "the storage directory when nothing else is in it.",
         {},
         message("\"Storage was cleared\".")},
        {"storage.getData",
         getData,
         "The value of a key; CE_ST_NOSTKEX when it is not stored.",
         {key()},
         value(text(), "The value, byte for byte.")},
        // The empty list stays beside the error: callers may read either.
        kit::Method{"storage.getKeys",
                    getKeys,
                    "The stored keys, sorted; CE_ST_NOSTDIR (with `returnValue` []) before "
                    "anything was stored.",
                    {},
                    value(list(text()), "The keys.")}
            .failuresCarry(json::array()),
        {"storage.removeData",
         removeData,
         "Removes a key; CE_ST_STKEYRE when it is not stored.",
         {key()},
         message("\"Storage key \" + KEY + \" was removed\".")},
        {"storage.setData",
         setData,
         "Stores `data` as the key's value, written whole or not at all; without `data` the key "
         "is removed.",
         {key(), {"data", text(), optional, "The value."}},
         ok("With the key removed, \"Storage key \" + KEY + \" was removed\".")},
        // The keyring may ask the user to unlock it first: the server goes on meanwhile.
        {"storage.getSecret",
         getSecret,
         "The secret of a key, from the desktop's keyring (the Secret Service), bound to the "
         "application's id; CE_ST_NOSTKEX when none is stored, CE_ST_UNLTOKR when there is no "
         "keyring or it stays locked. It answers when the keyring does.",
         {key()},
         value(text(), "The secret."),
         kit::Thread::main},
        {"storage.removeSecret",
         removeSecret,
         "Removes a secret of the keyring; CE_ST_STKEYRE when none is stored, CE_ST_UNLTOKR when "
         "there is no keyring.",
         {key()},
         message("\"Secret \" + KEY + \" was removed\"."),
         kit::Thread::main},
        {"storage.setSecret",
         setSecret,
         "Stores a secret in the desktop's keyring, labelled with the application's name and "
         "bound to its id, never in a file; without `data` the secret is removed. CE_ST_UNLTOKR "
         "when there is no keyring or it stays locked.",
         {key(), {"data", text(), optional, "The secret."}},
         ok("With the secret removed, \"Secret \" + KEY + \" was removed\"."),
         kit::Thread::main},
    };
    return table;
}

} // namespace storage
