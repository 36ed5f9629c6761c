#include "api/updater/minisign.h"

#include "core/text/base64.h"
#include "core/text/text.h"

#include <algorithm>
#include <cstring>

namespace updater::minisign {
namespace {

// The bytes of a line of standard Base64 with its padding, as the formats write them; nothing
// for any other text (the decoder alone would skip stray "=" signs).
std::optional<std::string> strictBase64(const std::string& line) {
    std::string bytes = base64::from_base64(line);
    if (line.empty() || base64::to_base64(bytes) != line) {
        return std::nullopt;
    }
    return bytes;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (auto& line : helpers::split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

constexpr const char* kUntrusted = "untrusted comment: ";
constexpr const char* kTrusted = "trusted comment: ";

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

std::optional<PublicKey> parsePublicKey(const std::string& text) {
    std::vector<std::string> lines = linesOf(text);
    if (lines.size() == 2 && startsWith(lines[0], kUntrusted)) {
        lines.erase(lines.begin());
    }
    if (lines.size() != 1) {
        return std::nullopt;
    }
    auto bytes = strictBase64(lines[0]);
    if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) {
        return std::nullopt;
    }
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

std::string keyIdText(const std::array<uint8_t, 8>& id) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += hex[*byte >> 4];
        text += hex[*byte & 15];
    }
    return text;
}

std::optional<Signature> parseSignature(const std::string& text, std::string& why) {
    std::vector<std::string> lines = linesOf(text);
    if (lines.size() != 4 || !startsWith(lines[0], kUntrusted) || !startsWith(lines[2], kTrusted)) {
        why = "it is not a minisign signature (four lines: a comment, the signature, a trusted "
              "comment and its signature)";
        return std::nullopt;
    }
    auto head = strictBase64(lines[1]);
    auto global = strictBase64(lines[3]);
    if (!head || head->size() != 74 || !global || global->size() != 64) {
        why = "its signature lines are not the Base64 of a minisign signature";
        return std::nullopt;
    }
    if (head->compare(0, 2, "ED") != 0) {
        why = head->compare(0, 2, "Ed") == 0
                  ? "it is a legacy signature of the whole file; sign with minisign 0.10 or later, "
                    "or corvane-cli, which sign the file's hash"
                  : "it names an unknown signature algorithm";
        return std::nullopt;
    }
    Signature signature;
    std::memcpy(signature.keyId.data(), head->data() + 2, 8);
    std::memcpy(signature.signature.data(), head->data() + 10, 64);
    signature.trustedComment = lines[2].substr(std::strlen(kTrusted));
    std::memcpy(signature.commentSignature.data(), global->data(), 64);
    return signature;
}

Verdict verify(const Signature& signature, const Blake2b512& hash,
               const std::vector<PublicKey>& trusted, std::string& why) {
    auto key = std::find_if(trusted.begin(), trusted.end(), [&](const PublicKey& candidate) {
        return candidate.id == signature.keyId;
    });
    if (key == trusted.end()) {
        why = "signed by the key " + keyIdText(signature.keyId) + ", which is not trusted";
        return Verdict::untrustedKey;
    }
    std::string unavailable;
    if (!verifyEd25519(key->key, hash.data(), hash.size(), signature.signature, unavailable)) {
        if (!unavailable.empty()) {
            why = unavailable;
            return Verdict::unavailable;
        }
        why = "the signature by the key " + keyIdText(signature.keyId) + " does not match";
        return Verdict::bad;
    }
    // The trusted comment is signed with the signature, so that it cannot be changed either.
    std::string signed_(reinterpret_cast<const char*>(signature.signature.data()),
                        signature.signature.size());
    signed_ += signature.trustedComment;
    if (!verifyEd25519(key->key, signed_.data(), signed_.size(), signature.commentSignature,
                       unavailable)) {
        why = unavailable.empty() ? "the signature's trusted comment was changed" : unavailable;
        return unavailable.empty() ? Verdict::bad : Verdict::unavailable;
    }
    return Verdict::good;
}

Verdict verifyBytes(const Signature& signature, const std::string& bytes,
                    const std::vector<PublicKey>& trusted, std::string& why) {
    auto hasher = newHasher(why);
    if (!hasher) {
        return Verdict::unavailable;
    }
    hasher->add(bytes.data(), bytes.size());
    Sha256 sha256;
    Blake2b512 hash;
    hasher->finish(sha256, hash);
    return verify(signature, hash, trusted, why);
}

} // namespace updater::minisign
