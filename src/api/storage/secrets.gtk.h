#pragma once

#include "api/storage/secrets.h"

namespace storage {

// The keyring through libsecret (GLib and GIO only, no toolkit: a GTK 4 module builds this file
// as it is).
std::unique_ptr<Keyring> makeSecretServiceKeyring();

} // namespace storage
