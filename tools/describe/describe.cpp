// Prints the native API as the rows describe it, as JSON: every method's row, every event the
// runtime sends, the client globals, and the named types they use. tools/generate-api makes the
// client's method table, its declarations and the reference pages from it.
#include "app/globals.h"
#include "kit/row.h"
#include "server/router.h"

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>

int main() {
    try {
        nlohmann::json types = nlohmann::json::object();
        nlohmann::json methods = nlohmann::json::array();
        for (const auto& [name, row] : router::getMethodMap()) {
            methods.push_back(kit::describe(row, types));
        }
        nlohmann::json events = nlohmann::json::array();
        for (const kit::Event& event : kit::eventCatalogue()) {
            events.push_back(kit::describe(event, types));
        }
        nlohmann::json globals = nlohmann::json::array();
        for (const kit::Member& global : settings::describeGlobals()) {
            globals.push_back(kit::describe(global, types));
        }
        nlohmann::json out = {{"methods", std::move(methods)},
                              {"events", std::move(events)},
                              {"globals", std::move(globals)},
                              {"types", std::move(types)}};
        std::printf("%s\n", out.dump(1).c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "describe: %s\n", error.what());
        return 1;
    }
}
