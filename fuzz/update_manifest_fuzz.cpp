// What an update server sends, on arbitrary bytes: a release manifest is refused with a reason
// or read whole, every file of it with an https address, a size and a hash of the right form; a
// signature file or a public key is refused or read as exactly what it says; versions compare
// as an order.
#include "api/updater/manifest.h"
#include "api/updater/minisign.h"
#include "check.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace {

bool isLowerHex(const std::string& text) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) {
            return false;
        }
    }
    return true;
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string why;
    if (auto release = updater::parseRelease(input, why)) {
        check(!release->applicationId.empty() &&
              std::isdigit(static_cast<unsigned char>(release->version[0])));
        for (const auto& [target, kinds] : release->targets) {
            for (const auto& [kind, artifact] : kinds) {
                check(artifact.url.compare(0, 8, "https://") == 0 && artifact.url.size() > 8);
                check(artifact.url.find_first_of("\r\n") == std::string::npos);
                check(artifact.size > 0 && artifact.sha256.size() == 64 &&
                      isLowerHex(artifact.sha256));
                check(!artifact.signature.empty());
                check(kind != "bundle" || release->bundleRuntimes.count(target) == 1);
            }
        }
    } else {
        check(!why.empty());
    }
    why.clear();
    if (auto signature = updater::minisign::parseSignature(input, why)) {
        check(signature->trustedComment.find('\n') == std::string::npos);
    } else {
        check(!why.empty());
    }
    if (auto key = updater::minisign::parsePublicKey(input)) {
        check(updater::minisign::keyIdText(key->id).size() == 16);
    }
    // Two versions, split at the first NUL: an order, whatever their characters.
    size_t split = input.find('\0');
    std::string a = input.substr(0, split);
    std::string b = split == std::string::npos ? "" : input.substr(split + 1);
    check(updater::compareVersions(a, a) == 0);
    check(sign(updater::compareVersions(a, b)) == -sign(updater::compareVersions(b, a)));
    updater::expandEndpoint(a, b, "linux-x86_64", "bundle");
    return 0;
}
