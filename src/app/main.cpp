#include "api/updater/updater.h"
#include "app/platform.h"
#include "app/runtime.h"
#include "app/usage.h"
#include "core/process/exit.h"
#include "core/system/mainthread.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    // An update's watch of a new version's first start is this executable, and nothing else of
    // it starts.
    if (updater::isWatchCommand(argc, argv)) {
        updater::runWatch(argc, argv);
    }
    // Information flags answer before anything starts or is read.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage::helpText().c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs(usage::versionText().c_str(), stdout);
            return 0;
        }
    }
    mainthread::init();
    nlohmann::json args = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    runtime::StartOptions options;
    options.loadBackends = platform::loadBackends;
    runtime::start(args, options);
    runtime::present();
    // The user closed the window: no failure of a new version on trial.
    updater::endedByUser();
    // The window has closed: the same orderly exit as every other way out, so that nothing is
    // torn down under the server thread.
    app::exit(0);
}
