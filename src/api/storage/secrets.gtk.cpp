#include "api/storage/secrets.gtk.h"

#include "core/system/glib_ptr.gtk.h"

#include <libsecret/secret.h>

namespace storage {
namespace {

// Every secret of every Corvane application carries this schema, its application's id and its
// key; a lookup names all three, so one application never reads another's.
const SecretSchema* schema() {
    static const SecretSchema made = [] {
        SecretSchema schema{};
        schema.name = "js.corvane.Secret";
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &made;
}

using Attributes = glib::Owned<GHashTable, g_hash_table_unref>;
using Value = glib::Owned<SecretValue, secret_value_unref>;

Attributes attributesOf(const SecretItem& item) {
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("application"), g_strdup(item.appId.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("key"), g_strdup(item.key.c_str()));
    return attributes;
}

// What the keyring said when it could not be used.
SecretResult unavailable(const glib::Error& error) {
    std::string why = error.message();
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        why = "no Secret Service (org.freedesktop.secrets) runs on the session bus: " + why;
    } else if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
               g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_FAILED)) {
        why = "the Secret Service cannot be reached: " + why;
    }
    return {SecretResult::unavailable, "", why};
}

// The answer's place while the keyring works; freed when it has answered.
struct Pending {
    Keyring::Done done;
};

void stored(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    glib::Error error;
    if (!secret_password_store_finish(result, error.out())) {
        return pending->done(error ? unavailable(error)
                                   : SecretResult{SecretResult::unavailable, "",
                                                  "the keyring did not store the secret"});
    }
    pending->done({SecretResult::done, "", ""});
}

void found(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    glib::Error error;
    Value value(secret_password_lookup_binary_finish(result, error.out()));
    if (error) {
        return pending->done(unavailable(error));
    }
    if (!value) {
        return pending->done({SecretResult::notFound, "", ""});
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    pending->done({SecretResult::done, std::string(bytes, length), ""});
}

void cleared(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    glib::Error error;
    gboolean removed = secret_password_clear_finish(result, error.out());
    if (error) {
        return pending->done(unavailable(error));
    }
    pending->done({removed ? SecretResult::done : SecretResult::notFound, "", ""});
}

class SecretServiceKeyring : public Keyring {
public:
    void store(const SecretItem& item, const std::string& value, Done done) override {
        // The keyring lists it under the application's name, as its owner knows it.
        std::string label = item.appName + ": " + item.key;
        Value secret(
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
        secret_password_storev_binary(schema(), attributesOf(item).get(), SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), secret.get(), nullptr, stored,
                                      new Pending{std::move(done)});
    }

    void lookup(const SecretItem& item, Done done) override {
        secret_password_lookupv(schema(), attributesOf(item).get(), nullptr, found,
                                new Pending{std::move(done)});
    }

    void remove(const SecretItem& item, Done done) override {
        secret_password_clearv(schema(), attributesOf(item).get(), nullptr, cleared,
                               new Pending{std::move(done)});
    }
};

} // namespace

std::unique_ptr<Keyring> makeSecretServiceKeyring() {
    return std::make_unique<SecretServiceKeyring>();
}

} // namespace storage
