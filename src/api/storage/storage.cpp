#include "api/storage/storage.h"

namespace storage {

void init() {
    // The storage directory is created on the first write; nothing to prepare yet.
}

} // namespace storage
