#pragma once

#include "api/updater/crypto.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Public keys and signatures in minisign's formats: what `corvane-cli keys new` and
// `corvane-cli release` write, and what `minisign -V` checks too.
namespace updater::minisign {

struct PublicKey {
    std::array<uint8_t, 8> id{};
    std::array<uint8_t, 32> key{};
};

// The key of a public key's Base64 line ("RW..."), or of a whole public key file (its comment
// line and that line); nothing for anything else.
std::optional<PublicKey> parsePublicKey(const std::string& text);
// The key id as minisign prints it (hexadecimal, the bytes read as a little-endian number).
std::string keyIdText(const std::array<uint8_t, 8>& id);

struct Signature {
    std::array<uint8_t, 8> keyId{};
    std::array<uint8_t, 64> signature{};
    std::string trustedComment;
    std::array<uint8_t, 64> commentSignature{};
};

// A signature file's text (four lines: an untrusted comment, the signature, the trusted comment
// and its signature). Only signatures of the file's BLAKE2b-512 hash ("ED") are taken: the
// other kind needs the whole file in memory. Nothing, with the reason in `why`, otherwise.
std::optional<Signature> parseSignature(const std::string& text, std::string& why);

enum class Verdict {
    good,
    // Made by a key that is not among the trusted ones.
    untrustedKey,
    // The key is trusted, but the signature is not of these bytes (or of this trusted comment).
    bad,
    // The cryptography library cannot be used; `why` says why.
    unavailable,
};

// Whether `signature` is one of a file whose BLAKE2b-512 hash is `hash`, by one of `trusted`.
Verdict verify(const Signature& signature, const Blake2b512& hash,
               const std::vector<PublicKey>& trusted, std::string& why);
// The same for bytes in memory.
Verdict verifyBytes(const Signature& signature, const std::string& bytes,
                    const std::vector<PublicKey>& trusted, std::string& why);

} // namespace updater::minisign
