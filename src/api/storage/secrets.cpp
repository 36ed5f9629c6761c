#include "api/storage/secrets.h"

#include "api/storage/storage.h"
#include "core/config/settings.h"
#include "kit/kit.h"

using json = nlohmann::json;

namespace storage {
namespace {

constexpr const char* kSecretKeyPattern = "^[a-zA-Z-_0-9]{1,50}$";

class NoKeyring : public Keyring {
public:
    void store(const SecretItem&, const std::string&, Done done) override { unavailable(done); }
    void lookup(const SecretItem&, Done done) override { unavailable(done); }
    void remove(const SecretItem&, Done done) override { unavailable(done); }

private:
    static void unavailable(const Done& done) {
        done({SecretResult::unavailable, "",
              "no Secret Service is available (the runtime runs without the desktop's "
              "services)"});
    }
};

std::unique_ptr<Keyring>& installedKeyring() {
    static std::unique_ptr<Keyring> current = std::make_unique<NoKeyring>();
    return current;
}

// The item a call names, or the answer that refuses it.
std::optional<json> readItem(const kit::Call& call, SecretItem& item) {
    item.key = call.string("key");
    if (controllers::__validateStorageBucket(item.key) != errors::CE_ST_OK) {
        return kit::failure(errors::CE_ST_INVSTKY, kSecretKeyPattern);
    }
    item.appId = settings::getAppId();
    item.appName = settings::getAppName();
    return std::nullopt;
}

void removeItem(const SecretItem& item, kit::Reply reply) {
    keyring().remove(item, [reply = std::move(reply), key = item.key](SecretResult result) {
        switch (result.status) {
        case SecretResult::unavailable:
            return reply(kit::failure(errors::CE_ST_UNLTOKR, result.why));
        case SecretResult::notFound:
            return reply(kit::failure(errors::CE_ST_STKEYRE, key));
        case SecretResult::done:
            break;
        }
        reply(kit::successMessage("Secret " + key + " was removed"));
    });
}

} // namespace

void setKeyring(std::unique_ptr<Keyring> next) {
    installedKeyring() = next ? std::move(next) : std::make_unique<NoKeyring>();
}

Keyring& keyring() {
    return *installedKeyring();
}

namespace controllers {

void setSecret(const kit::Call& call, kit::Reply reply) {
    SecretItem item;
    if (auto refused = readItem(call, item)) {
        return reply(*refused);
    }
    if (!call.has("data")) {
        return removeItem(item, std::move(reply));
    }
    keyring().store(item, call.string("data"), [reply = std::move(reply)](SecretResult result) {
        if (result.status != SecretResult::done) {
            return reply(kit::failure(errors::CE_ST_UNLTOKR, result.why));
        }
        reply(kit::success());
    });
}

void getSecret(const kit::Call& call, kit::Reply reply) {
    SecretItem item;
    if (auto refused = readItem(call, item)) {
        return reply(*refused);
    }
    keyring().lookup(item, [reply = std::move(reply), key = item.key](SecretResult result) {
        switch (result.status) {
        case SecretResult::unavailable:
            return reply(kit::failure(errors::CE_ST_UNLTOKR, result.why));
        case SecretResult::notFound:
            return reply(kit::failure(errors::CE_ST_NOSTKEX, key));
        case SecretResult::done:
            break;
        }
        reply(kit::success(std::move(result.value)));
    });
}

void removeSecret(const kit::Call& call, kit::Reply reply) {
    SecretItem item;
    if (auto refused = readItem(call, item)) {
        return reply(*refused);
    }
    removeItem(item, std::move(reply));
}

} // namespace controllers

} // namespace storage
