#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace kit {
class Call;
}

// Secrets of the application in the desktop's keyring (the Secret Service): the shapes of
// setData, getData and removeData, but the value never touches the storage directory. Without a
// keyring the methods fail; nothing falls back to a file.
namespace storage {

// One secret: the application it belongs to (its id, and the name the keyring shows) and its
// key.
struct SecretItem {
    std::string appId;
    std::string appName;
    std::string key;
};

struct SecretResult {
    enum Status { done, notFound, unavailable };
    Status status = done;
    // The value read, for a lookup.
    std::string value;
    // Why the keyring could not be used, for `unavailable`.
    std::string why;
};

// The desktop's keyring. Every member is called on the main thread and answers once through
// `done` (on the main thread, at once when there is no keyring); the keyring may ask the user to
// unlock it first, so an answer can take as long as the user does.
class Keyring {
public:
    using Done = std::function<void(SecretResult)>;
    virtual ~Keyring() = default;
    // Stores `value` under the item, replacing what was there.
    virtual void store(const SecretItem& item, const std::string& value, Done done) = 0;
    virtual void lookup(const SecretItem& item, Done done) = 0;
    // notFound when nothing was stored under the item.
    virtual void remove(const SecretItem& item, Done done) = 0;
};

// Start-up, main thread (tests: while no call runs). Without one installed, there is no keyring.
void setKeyring(std::unique_ptr<Keyring> keyring);
Keyring& keyring();

namespace controllers {
// Main thread; each answers when the keyring does.
void setSecret(const kit::Call& call, std::function<void(nlohmann::json)> reply);
void getSecret(const kit::Call& call, std::function<void(nlohmann::json)> reply);
void removeSecret(const kit::Call& call, std::function<void(nlohmann::json)> reply);
} // namespace controllers

} // namespace storage
