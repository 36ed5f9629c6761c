#include "api/app/app.h"
#include "mainthread.h"
#include "platform.h"
#include "runtime.h"

int main(int argc, char** argv) {
    mainthread::init();
    platform::installBackends();
    nlohmann::json args = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    runtime::start(args);
    runtime::present();
    // The window has closed: the same orderly exit as every other way out, so that nothing is
    // torn down under the server thread.
    app::exit(0);
}
