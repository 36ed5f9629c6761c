// Prints the runtime's table of configuration keys as JSON, the keys with where they are read,
// the members of the nested objects and the flags that set them: what tools/config-reference
// makes the reference of the keys from.
#include "core/config/config_keys.h"

#include "core/config/settings.h"

#include <iostream>

using json = nlohmann::json;

namespace {

json members(const std::vector<configkeys::Member>& rows) {
    json out = json::array();
    for (const auto& row : rows) {
        out.push_back(
            {{"name", row.name}, {"form", row.form}, {"default", row.byDefault}, {"doc", row.doc}});
    }
    return out;
}

} // namespace

int main() {
    json keys = json::array();
    for (const auto& key : configkeys::keys()) {
        std::string form = key.form;
        if (form.empty()) {
            form =
                key.type == json::value_t::number_integer ? "integer" : json(key.type).type_name();
        }
        keys.push_back({{"name", key.name},
                        {"topLevelOnly", key.lookup == configkeys::Lookup::topLevel},
                        {"form", form},
                        {"default", key.byDefault},
                        {"doc", key.doc}});
    }
    json flags = json::object();
    for (const auto& [name, pointer] : settings::getConfigFlags()) {
        flags[pointer] = name;
    }
    std::cout << json{{"keys", keys},
                      {"flags", flags},
                      {"modes.window", members(configkeys::windowOptions())},
                      {"modes.chrome", members(configkeys::chromeOptions())},
                      {"logging", members(configkeys::loggingKeys())},
                      {"cli", members(configkeys::cliKeys())},
                      {"updater", members(configkeys::updaterKeys())},
                      {"extensions", members(configkeys::extensionKeys())}}
                     .dump(2)
              << "\n";
    return 0;
}
