#include "core/process/programs.h"

#include "core/process/process.h"

namespace os {

void open(const std::string& target) {
    // The target is one argument of the handler; no shell sees it. The handler (and the browser
    // it may start) is meant to outlive the runtime, and gets none of its descriptors: a browser
    // that kept the listening socket would keep the port taken.
    process::Options options;
    options.endsWithRuntime = false;
    process::Process handler({"xdg-open", target}, std::move(options));
}

} // namespace os
