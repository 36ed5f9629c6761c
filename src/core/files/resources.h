#pragma once

#include "core/files/files.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The application's own files: a `resources.cor` bundle beside the executable, the same image
// injected into the executable, or plain files in the application directory.
namespace resources {

enum ResourceMode : int32_t {
    ResourceModeDir = 0,
    ResourceModeBundle = 1,
    ResourceModeEmbedded = 2,
};

// Start-up, main thread, once: the application in the directory `appPath`, its files looked
// for from `first` on: embedded, then bundle, then directory. True when a tree loaded.
bool init(const std::string& appPath, ResourceMode first = ResourceModeEmbedded);

// Any thread after init.
fs::FileReaderResult getFile(const std::string& path, const fs::FileReaderOptions& window = {});
// getFile up to the read: the window opened in the active mode, with getFile's failures except
// those of the read itself.
fs::FileWindowResult openWindow(const std::string& path, const fs::FileReaderOptions& window = {});
bool extractFile(const std::string& path, const std::string& destination);
nlohmann::json getFileTree();
std::string getModeString();
// Where the resource `path` is read from, for messages: a file path in directory mode, else the
// path inside the bundle and the bundle's own place.
std::string describePath(const std::string& path);
bool isDirMode();
bool isBundleMode();
bool isEmbeddedMode();

// The bundle image, shared by the bundle file, the injected section and the fuzz target: one
// parser over a byte range, which refuses any image whose header or entries reach outside it.

// Deeper headers are refused: copying or printing the tree recurses once per level.
constexpr int kMaxTreeDepth = 256;

struct __Image {
    nlohmann::json tree;
    uint64_t headerSize = 0; // offset of the data area: the header size field + 8
    uint64_t size = 0;       // of the whole image
};

// A file of the tree: `offset` is relative to the data area, and the image holds all of it.
struct __FileEntry {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// From the image's first 8 bytes: the number of bytes the header needs (header size field + 8).
// False with `problem` set when that is below 16 or beyond the image.
bool __readHeaderSize(std::string_view prefix, uint64_t imageSize, uint64_t& needed,
                      std::string& problem);
// `bytes` starts at the image's first byte and holds at least the header. False with `problem`
// set when the image is refused; `image` is then left empty.
bool __parseImage(std::string_view bytes, uint64_t imageSize, __Image& image, std::string& problem);
// Looks a resource path up: empty components are skipped, and so are components below a file.
std::optional<__FileEntry> __seekFilePos(const std::string& path, const nlohmann::json& tree);
// The window of `entry` in image coordinates: {first byte, length}.
std::pair<uint64_t, uint64_t> __windowInImage(uint64_t headerSize, const __FileEntry& entry,
                                              const fs::FileReaderOptions& window);

// Test support: the state of a new process (mode embedded, nothing loaded).
void __reset();

} // namespace resources
