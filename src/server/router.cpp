#include "server/router.h"

#include "api/debug/debug.h"
#include "api/events/events.h"
#include "api/server/server.h"
#include "api/window/window.h"
#include "auth/authbasic.h"
#include "auth/permission.h"
#include "errors.h"
#include "mainthread.h"
#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

using json = nlohmann::json;

namespace router {
namespace {

// Built on first use from every module's table and never changed afterwards (tests add to it
// before any server thread exists), so every thread reads it without a lock. A new module adds
// its table here; a new method touches only its module.
MethodMap& methodMap() {
    static MethodMap map = [] {
        MethodMap built;
        for (const kit::MethodTable* table : {
                 &debug::methods(),
                 &events::methods(),
                 &server::methods(),
                 &window::methods(),
             }) {
            for (const kit::Method& row : *table) {
                if (!built.emplace(row.name, row).second) {
                    // Two rows with one name are a programming error, found by the first test.
                    std::fprintf(stderr, "The native method %s is defined twice.\n", row.name);
                    std::abort();
                }
            }
        }
        return built;
    }();
    return map;
}

bool isWindowMethod(const std::string& method) {
    return method.rfind("window", 0) == 0;
}

} // namespace

NativeMessage executeNativeMethod(const NativeMessage& request) {
    NativeMessage reply{request.id, request.method, "", nullptr};
    if (!authbasic::verifyToken(request.accessToken)) {
        reply.data = kit::failure(errors::CE_RT_INVTOKN);
        return reply;
    }
    if (!permission::hasAPIAccess()) {
        debug::log(debug::WARNING, "The native call " + request.method +
                                       " was refused: the configuration does not set "
                                       "enableNativeAPI to true.");
        reply.data = kit::failure(errors::CE_RT_APIPRME);
        return reply;
    }
    if (!permission::hasMethodAccess(request.method)) {
        debug::log(debug::WARNING, "The native call " + request.method + " was refused: " +
                                       permission::__whyMethodRefused(request.method));
        reply.data = kit::failure(errors::CE_RT_NATPRME, request.method);
        return reply;
    }
    // The one place where a handler's unexpected failure (a member of the wrong JSON type, an
    // error thrown by the system) is turned into an answer.
    try {
        const MethodMap& table = methodMap();
        auto entry = table.find(request.method);
        if (entry == table.end()) {
            reply.data = kit::failure(errors::CE_RT_NATNTIM, request.method);
            return reply;
        }
        if (isWindowMethod(request.method) && settings::getMode() != settings::window) {
            reply.data = kit::successMessage("Discarded. " + request.method +
                                             " works within the window mode only");
            return reply;
        }
        const kit::Method& method = entry->second;
        if (method.thread == kit::Thread::main) {
            // In every mode some loop serves the main thread's queue (the window's, or the idle
            // loop), so the server thread waits for a bounded piece of work.
            reply.data = mainthread::call([&] { return method.handler(request.data); });
        } else {
            reply.data = method.handler(request.data);
        }
    } catch (const std::exception& error) {
        debug::log(debug::ERROR, request.method + ": " + error.what());
        reply.data = kit::failure(errors::CE_RT_NATRTER);
    }
    return reply;
}

MethodMap getMethodMap() {
    return methodMap();
}

void __addMethod(const std::string& name, kit::Handler handler, kit::Thread thread) {
    // The row keeps a pointer to its name: a test's name lives as long as the table.
    static std::vector<std::unique_ptr<std::string>> names;
    names.push_back(std::make_unique<std::string>(name));
    methodMap()[name] = kit::Method{names.back()->c_str(), handler, thread};
}

} // namespace router
