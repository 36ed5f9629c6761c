#pragma once

#include "core/errors.h"
#include "kit/method_table.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// A small persistent key-value store: one file KEY.corstorage per key in the storage directory,
// holding the value byte for byte.
namespace storage {

// Start-up, main thread, after the configuration is loaded: chooses the storage directory
// (`.storage` beside the application, or under the per-user data directory when
// `storageLocation` is "system"). Nothing is created until the first write.
void init();
// Any thread after init.
std::string getStorageDirectory();

// A key is 1 to 50 letters, digits, "-" and "_".
bool isValidKey(const std::string& key);

// Writes `value` as the key's new content so that a crash at any moment leaves the old value or
// the new one, never a mix: a temporary file in the storage directory, written and flushed to
// the disk, then renamed over the key's file. False when any step fails; the old value stays.
bool writeValue(const std::string& key, const std::string& value);
// The key's content; nothing when it cannot be read.
std::optional<std::string> readValue(const std::string& key);
// True when the key's file was removed.
bool removeValue(const std::string& key);
// The stored keys, sorted; nothing when the directory cannot be listed.
std::optional<std::vector<std::string>> listKeys();
// Creates the storage directory with its missing parents; the system's error when it cannot.
std::error_code createDirectory();
// Removes every key file. Other files stay; the directory goes when nothing else is in it. The
// system's error for the first key file that could not be removed, which ends the clearing.
std::error_code clear();

const kit::MethodTable& methods();

namespace controllers {
// CE_ST_OK for a valid key, else CE_ST_INVSTKY.
errors::StatusCode __validateStorageBucket(const std::string& key);
nlohmann::json __removeStorageBucket(const std::string& key);
nlohmann::json setData(const kit::Call& call);
nlohmann::json getData(const kit::Call& call);
nlohmann::json removeData(const kit::Call& call);
nlohmann::json getKeys(const kit::Call& call);
nlohmann::json clear(const kit::Call& call);
} // namespace controllers

} // namespace storage
