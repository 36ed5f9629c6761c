#include "api/updater/crypto.h"

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace updater {
namespace {

// The soname of Debian's libssl3.
constexpr const char* kLibrary = "libcrypto.so.3";

struct Library {
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_blake2b512) blake2b512 = nullptr;
    decltype(&EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
    decltype(&EVP_PKEY_new_raw_public_key) rawPublicKey = nullptr;
    decltype(&EVP_PKEY_free) keyFree = nullptr;
    decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
    decltype(&EVP_DigestVerify) verify = nullptr;
    decltype(&ERR_clear_error) clearErrors = nullptr;
    std::string why;
};

template <typename Function>
void find(void* library, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function && missing.empty()) {
        missing = name;
    }
}

Library load() {
    Library f;
    // Never unloaded; when the HTTP client library is loaded, this is the copy it uses.
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = ::dlerror();
        f.why = std::string("the cryptography library could not be loaded: ") +
                (error ? error : kLibrary);
        return f;
    }
    std::string missing;
    find(library, "EVP_MD_CTX_new", f.ctxNew, missing);
    find(library, "EVP_MD_CTX_free", f.ctxFree, missing);
    find(library, "EVP_sha256", f.sha256, missing);
    find(library, "EVP_blake2b512", f.blake2b512, missing);
    find(library, "EVP_DigestInit_ex", f.digestInit, missing);
    find(library, "EVP_DigestUpdate", f.digestUpdate, missing);
    find(library, "EVP_DigestFinal_ex", f.digestFinal, missing);
    find(library, "EVP_PKEY_new_raw_public_key", f.rawPublicKey, missing);
    find(library, "EVP_PKEY_free", f.keyFree, missing);
    find(library, "EVP_DigestVerifyInit", f.verifyInit, missing);
    find(library, "EVP_DigestVerify", f.verify, missing);
    find(library, "ERR_clear_error", f.clearErrors, missing);
    if (!missing.empty()) {
        f.why = std::string(kLibrary) + " lacks " + missing;
    }
    return f;
}

const Library* library(std::string& why) {
    static const Library loaded = load();
    if (!loaded.why.empty()) {
        why = loaded.why;
        return nullptr;
    }
    return &loaded;
}

class Context {
public:
    explicit Context(const Library& f) : f_(f), ctx_(f.ctxNew()) {}
    ~Context() { f_.ctxFree(ctx_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    EVP_MD_CTX* get() const { return ctx_; }

private:
    const Library& f_;
    EVP_MD_CTX* ctx_;
};

class LibraryHasher : public Hasher {
public:
    explicit LibraryHasher(const Library& f) : f_(f), sha256_(f), blake2b_(f) {
        ok_ = sha256_.get() && blake2b_.get() &&
              f.digestInit(sha256_.get(), f.sha256(), nullptr) == 1 &&
              f.digestInit(blake2b_.get(), f.blake2b512(), nullptr) == 1;
    }
    bool ok() const { return ok_; }
    void add(const void* data, size_t size) override {
        f_.digestUpdate(sha256_.get(), data, size);
        f_.digestUpdate(blake2b_.get(), data, size);
    }
    void finish(Sha256& sha256, Blake2b512& blake2b) override {
        unsigned int length = 0;
        f_.digestFinal(sha256_.get(), sha256.data(), &length);
        f_.digestFinal(blake2b_.get(), blake2b.data(), &length);
    }

private:
    const Library& f_;
    Context sha256_;
    Context blake2b_;
    bool ok_ = false;
};

} // namespace

std::unique_ptr<Hasher> newHasher(std::string& why) {
    const Library* f = library(why);
    if (!f) {
        return nullptr;
    }
    auto hasher = std::make_unique<LibraryHasher>(*f);
    if (!hasher->ok()) {
        why = "the cryptography library offers no SHA-256 or BLAKE2b-512";
        return nullptr;
    }
    return hasher;
}

bool verifyEd25519(const std::array<uint8_t, 32>& publicKey, const void* message, size_t size,
                   const std::array<uint8_t, 64>& signature, std::string& why) {
    const Library* f = library(why);
    if (!f) {
        return false;
    }
    EVP_PKEY* key = f->rawPublicKey(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
    if (!key) {
        why = "the public key is not an Ed25519 key";
        return false;
    }
    Context ctx(*f);
    bool good = ctx.get() && f->verifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
                f->verify(ctx.get(), signature.data(), signature.size(),
                          static_cast<const unsigned char*>(message), size) == 1;
    f->keyFree(key);
    // A signature that does not verify leaves its reason on the thread's error queue, where the
    // next TLS handshake on this thread would find it.
    f->clearErrors();
    return good;
}

} // namespace updater
