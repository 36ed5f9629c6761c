#pragma once

namespace storage {

// Start-up, main thread, after the configuration is loaded.
void init();

} // namespace storage
