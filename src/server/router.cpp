#include "server/router.h"

#include "api/debug/debug.h"
#include "api/events/events.h"
#include "api/server/server.h"
#include "auth/authbasic.h"
#include "auth/permission.h"
#include "errors.h"
#include "mainthread.h"
#include "settings.h"

#include <exception>

using json = nlohmann::json;

namespace router {

// Built before main runs and never changed afterwards (tests add to it before any server
// thread exists), so every thread reads it without a lock.
MethodMap methodMap{
    {"debug.log", debug::controllers::log},
    {"events.broadcast", events::controllers::broadcast},
    {"server.getMounts", server::controllers::getMounts},
    {"server.mount", server::controllers::mount},
    {"server.unmount", server::controllers::unmount},
};

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

json errorData(errors::StatusCode code, const std::string& detail) {
    return {{"error", errors::makeErrorPayload(code, detail)}};
}

} // namespace

bool __isMainThreadMethod(const std::string& method) {
    return startsWith(method, "window") || startsWith(method, "computer") ||
           method == "os.showMessageBox" || method == "os.setTray";
}

NativeMessage executeNativeMethod(const NativeMessage& request) {
    NativeMessage reply{request.id, request.method, "", nullptr};
    if (!authbasic::verifyToken(request.accessToken)) {
        reply.data = errorData(errors::CE_RT_INVTOKN, "");
        return reply;
    }
    if (!permission::hasAPIAccess()) {
        reply.data = errorData(errors::CE_RT_APIPRME, "");
        return reply;
    }
    if (!permission::hasMethodAccess(request.method)) {
        reply.data = errorData(errors::CE_RT_NATPRME, request.method);
        return reply;
    }
    // The one place where a handler's unexpected failure (a member of the wrong JSON type, an
    // error thrown by the system) is turned into an answer.
    try {
        auto entry = methodMap.find(request.method);
        if (entry == methodMap.end()) {
            reply.data = errorData(errors::CE_RT_NATNTIM, request.method);
            return reply;
        }
        if (startsWith(request.method, "window") && settings::getMode() != settings::window) {
            reply.data = {
                {"success", true},
                {"message", "Discarded. " + request.method + " works within the window mode only"}};
            return reply;
        }
        NativeMethod handler = entry->second;
        if (__isMainThreadMethod(request.method)) {
            // In every mode some loop serves the main thread's queue (the window's, or the idle
            // loop), so the server thread waits for a bounded piece of work.
            mainthread::runSync([&] { reply.data = handler(request.data); });
        } else {
            reply.data = handler(request.data);
        }
    } catch (const std::exception& error) {
        debug::log(debug::ERROR, request.method + ": " + error.what());
        reply.data = errorData(errors::CE_RT_NATRTER, "");
    }
    return reply;
}

MethodMap getMethodMap() {
    return methodMap;
}

void __addMethod(const std::string& name, NativeMethod handler) {
    methodMap[name] = handler;
}

} // namespace router
