#pragma once

#include "server/corserver.h"

// What the connections read from the listener. Any thread.
namespace corserver {

// The port the listener is bound to; 0 before init.
int boundPort();
// The option `serverHeaders` is present.
bool isApplyingConfigHeaders();
Limits limits();

} // namespace corserver
