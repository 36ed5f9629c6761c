#pragma once

// Resource bundles for tests: real ones from tools/corvane-pack, and hand-made images for the
// cases the packer never writes.

#include "support/child_process.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

inline std::string packTool() {
    return CORVANE_SOURCE_DIR "/tools/corvane-pack";
}

// Runs tools/corvane-pack with `args`; its exit status.
inline int runPack(const std::vector<std::string>& args) {
    std::vector<std::string> all{packTool()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(all, {}, "", std::chrono::minutes(5)).status;
}

inline void appendLittleEndian32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// An image in the bundle layout: the 8-byte size field, the header block (its two length fields
// and `headerText` padded with zeros to a multiple of 4), then `data`. `headerSizeField`
// replaces the header size the layout asks for, to make broken images.
inline std::string makeImage(const std::string& headerText, const std::string& data,
                             int64_t headerSizeField = -1) {
    std::string padded = headerText;
    while (padded.size() % 4 != 0) {
        padded += '\0';
    }
    auto headerSize = static_cast<uint32_t>(8 + padded.size());
    std::string image;
    appendLittleEndian32(image, 4);
    appendLittleEndian32(image, headerSizeField >= 0 ? static_cast<uint32_t>(headerSizeField)
                                                     : headerSize);
    appendLittleEndian32(image, headerSize - 4);
    appendLittleEndian32(image, static_cast<uint32_t>(headerText.size()));
    return image + padded + data;
}

} // namespace testing_support
