#pragma once

// The hashes and the signature check of updates, from the system's cryptography library
// (OpenSSL 3's libcrypto, Debian `libssl3`), reached through this interface only. It is loaded
// when an update is first checked, as the HTTP client library is, and it is the one that
// library already brings into the process for TLS: the runtime links nothing more for updates,
// and no package gains a dependency.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace updater {

using Sha256 = std::array<uint8_t, 32>;
using Blake2b512 = std::array<uint8_t, 64>;

// SHA-256 and BLAKE2b-512 of a stream of bytes at once: a download is hashed as it arrives.
class Hasher {
public:
    virtual ~Hasher() = default;
    virtual void add(const void* data, size_t size) = 0;
    // Once, after the last add.
    virtual void finish(Sha256& sha256, Blake2b512& blake2b) = 0;
};

// Any thread. Nothing, with the reason in `why`, when the library cannot be loaded.
std::unique_ptr<Hasher> newHasher(std::string& why);

// Any thread. Whether `signature` is the Ed25519 signature of `message` by `publicKey`; false
// with the reason in `why` when the library cannot be loaded.
bool verifyEd25519(const std::array<uint8_t, 32>& publicKey, const void* message, size_t size,
                   const std::array<uint8_t, 64>& signature, std::string& why);

} // namespace updater
