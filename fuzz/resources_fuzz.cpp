// The bundle image parser and the tree lookup on arbitrary bytes: an image is either refused
// with a reason, or every file that a lookup can reach, and every window of it, lies inside the
// image. The window is copied out of the input so that the sanitizer sees any read past it.
#include "check.h"
#include "core/files/resources.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using json = nlohmann::json;

namespace {

// The paths of the first nodes of the tree, parents first.
std::vector<std::string> pathsOf(const json& tree) {
    std::vector<std::string> paths;
    std::vector<std::pair<const json*, std::string>> pending{{&tree, ""}};
    while (!pending.empty() && paths.size() < 64) {
        auto [node, path] = pending.back();
        pending.pop_back();
        paths.push_back(path.empty() ? "/" : path);
        if (!node->is_object() || !node->contains("files") || !(*node)["files"].is_object()) {
            continue;
        }
        for (const auto& [name, child] : (*node)["files"].items()) {
            pending.emplace_back(&child, path + "/" + name);
        }
    }
    return paths;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    resources::__Image image;
    std::string problem;
    if (!resources::__parseImage(std::string_view(bytes, size), size, image, problem)) {
        check(!problem.empty() && image.tree.is_null());
        return 0;
    }
    check(image.size == size && image.headerSize >= 16 && image.headerSize <= size);

    std::string sink;
    for (const auto& path : pathsOf(image.tree)) {
        for (const std::string& spelling : {path, "/" + path + "/", path + "//x/y", "." + path}) {
            auto entry = resources::__seekFilePos(spelling, image.tree);
            if (!entry) {
                continue;
            }
            check(entry->offset <= INT32_MAX);
            check(image.headerSize + entry->offset <= size &&
                  entry->size <= size - image.headerSize - entry->offset);
            auto fileSize = static_cast<int64_t>(entry->size);
            const fs::FileReaderOptions windows[] = {
                {-1, -1}, {0, 1},         {fileSize - 1, 2},      {fileSize, -1},
                {1, -5},  {INT64_MAX, 1}, {INT64_MIN, INT64_MAX}, {fileSize / 2, INT64_MAX}};
            for (const auto& window : windows) {
                auto [start, length] = resources::__windowInImage(image.headerSize, *entry, window);
                check(start <= size && length <= size - start);
                sink.assign(bytes + start, length);
            }
        }
    }
    // What the runtime does with a tree: hand out copies and serialise them.
    json copy = image.tree;
    sink = copy.dump();
    return 0;
}
