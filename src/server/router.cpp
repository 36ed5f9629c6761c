#include "server/router.h"

#include "core/config/settings.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/system/mainthread.h"
#include "kit/authbasic.h"
#include "kit/permission.h"
#include "server/modules.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <optional>

using json = nlohmann::json;

namespace router {
namespace {

// Built on first use from every module's table and never changed afterwards (tests add to it
// before any server thread exists), so every thread reads it without a lock.
MethodMap& methodMap() {
    static MethodMap map = [] {
        MethodMap built;
        for (const kit::MethodTable* table : moduleTables()) {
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

// The checks of a call in their fixed order (token, API switch, method permission, existence,
// the window-mode rule): the method's row when the handler is to run, else null and the answer
// in `refusal`. `found`: the row, already looked up.
const kit::Method* check(const NativeMessage& request, json& refusal, const kit::Method* found,
                         kit::Caller& caller) {
    std::optional<authbasic::Holder> holder = authbasic::identify(request.accessToken);
    if (!holder) {
        refusal = kit::failure(errors::CE_RT_INVTOKN);
        return nullptr;
    }
    if (!permission::hasAPIAccess()) {
        debug::log(debug::WARNING, "The native call " + request.method +
                                       " was refused: the configuration does not set "
                                       "enableNativeAPI to true.");
        refusal = kit::failure(errors::CE_RT_APIPRME);
        return nullptr;
    }
    // A window's page is held to its window's own set when it has one.
    const permission::MethodSet* methods = holder->methods.get();
    if (methods ? !permission::hasMethodAccess(*methods, request.method)
                : !permission::hasMethodAccess(request.method)) {
        debug::log(debug::WARNING,
                   "The native call " + request.method + " was refused: " +
                       (methods ? permission::__whyMethodRefused(*methods, request.method,
                                                                 "windows." + holder->windowId)
                                : permission::__whyMethodRefused(request.method)));
        refusal = kit::failure(errors::CE_RT_NATPRME, request.method);
        return nullptr;
    }
    caller.windowId = holder->windowId;
    caller.method = request.method;
    caller.mayActOnEveryWindow = permission::allowsWholeModule(methods, "window");
    if (!found) {
        const MethodMap& table = methodMap();
        auto entry = table.find(request.method);
        if (entry == table.end()) {
            refusal = kit::failure(errors::CE_RT_NATNTIM, request.method);
            return nullptr;
        }
        found = &entry->second;
    }
    if (found->needsWindow && settings::getMode() != settings::window) {
        refusal = kit::successMessage("Discarded. " + request.method +
                                      " works within the window mode only");
        return nullptr;
    }
    return found;
}

// check(), with whatever it throws answered as the generic execution error.
const kit::Method* admit(const NativeMessage& request, json& refusal, kit::Caller& caller,
                         const kit::Method* found = nullptr) {
    try {
        return check(request, refusal, found, caller);
    } catch (const std::exception& error) {
        debug::log(debug::ERROR, request.method + ": " + error.what());
        refusal = kit::failure(errors::CE_RT_NATRTER);
        return nullptr;
    }
}

// A failure that a controller answered, with the value its row says its failures carry.
json withFailureValue(const kit::Method& method, json answer) {
    if (method.failureValue && answer.is_object() && answer.contains("error")) {
        answer["returnValue"] = *method.failureValue;
    }
    return answer;
}

// The answer of the call's check against the row, or else of the handler; the generic execution
// error for whatever they throw: the one place where a handler's unexpected failure (a member of
// the wrong JSON type, an error thrown by the system) is turned into an answer.
json run(const kit::Method& method, const NativeMessage& request, const kit::Caller& caller) {
    kit::CallerScope scope(caller);
    try {
        kit::Call call(method, request.data);
        if (auto refused = kit::check(call)) {
            return std::move(*refused);
        }
        return withFailureValue(method, method.controller ? method.controller(call)
                                                          : method.handler(request.data));
    } catch (const std::exception& error) {
        debug::log(debug::ERROR, request.method + ": " + error.what());
        return kit::failure(errors::CE_RT_NATRTER);
    }
}

} // namespace

void executeNativeMethod(const NativeMessage& request, const ReplySender& send) {
    NativeMessage reply{request.id, request.method, "", nullptr};
    kit::Caller caller;
    const kit::Method* row = admit(request, reply.data, caller);
    if (!row) {
        return send(std::move(reply));
    }
    const kit::Method& method = *row;
    // A method that answers later gets this; only its first answer is sent.
    kit::Reply later;
    try {
        if (method.deferred || method.deferredController) {
            kit::Call call(method, request.data);
            if (auto refused = kit::check(call)) {
                reply.data = std::move(*refused);
                return send(std::move(reply));
            }
            auto answered = std::make_shared<std::atomic<bool>>(false);
            later = [id = request.id, name = request.method, send, answered, &method](json data) {
                if (!answered->exchange(true)) {
                    send(NativeMessage{id, name, "", withFailureValue(method, std::move(data))});
                }
            };
            // The main thread only starts the work (shows the dialog) before the call thread
            // moves on; the answer comes through `later`.
            auto start = [&] {
                if (method.deferredController) {
                    method.deferredController(call, later);
                } else {
                    method.deferred(request.data, later);
                }
            };
            if (method.thread == kit::Thread::main) {
                mainthread::call([&] {
                    kit::CallerScope scope(caller);
                    start();
                });
            } else {
                kit::CallerScope scope(caller);
                start();
            }
            return;
        }
    } catch (const std::exception& error) {
        debug::log(debug::ERROR, request.method + ": " + error.what());
        if (later) {
            return later(kit::failure(errors::CE_RT_NATRTER));
        }
        reply.data = kit::failure(errors::CE_RT_NATRTER);
        return send(std::move(reply));
    }
    if (method.thread == kit::Thread::main) {
        // In every mode some loop serves the main thread's queue (the window's, or the idle
        // loop), so the call thread waits for a bounded piece of work. The answer leaves from
        // the main thread as soon as it is known: handing it back to the call thread first
        // would add a thread switch to every such call's round trip.
        mainthread::call([&] {
            reply.data = run(method, request, caller);
            send(std::move(reply));
        });
        return;
    }
    reply.data = run(method, request, caller);
    send(std::move(reply));
}

NativeMessage executeQuickMethod(NativeMessage request, const kit::Method& row) {
    json answer;
    kit::Caller caller;
    if (const kit::Method* method = admit(request, answer, caller, &row)) {
        answer = run(*method, request, caller);
    }
    return NativeMessage{std::move(request.id), std::move(request.method), "", std::move(answer)};
}

NativeMessage executeNativeMethod(const NativeMessage& request) {
    auto answered = std::make_shared<std::promise<NativeMessage>>();
    auto reply = answered->get_future();
    executeNativeMethod(
        request, [answered](NativeMessage message) { answered->set_value(std::move(message)); });
    return reply.get();
}

const MethodMap& getMethodMap() {
    return methodMap();
}

const kit::Method* quickMethod(const std::string& method) {
    const MethodMap& table = methodMap();
    auto entry = table.find(method);
    return entry != table.end() && entry->second.thread == kit::Thread::quick ? &entry->second
                                                                              : nullptr;
}

void __addMethod(const std::string& name, kit::Handler handler, kit::Thread thread) {
    __addMethod(kit::Method(name.c_str(), handler, thread));
}

void __addMethod(kit::Method row) {
    // The row keeps a pointer to its name: a test's name lives as long as the table.
    static std::vector<std::unique_ptr<std::string>> names;
    names.push_back(std::make_unique<std::string>(row.name));
    row.name = names.back()->c_str();
    methodMap()[row.name] = std::move(row);
}

void __removeMethod(const std::string& name) {
    methodMap().erase(name);
}

} // namespace router
