#include "api/os/shell.h"

#include "api/os/os.h"
#include "core/log.h"
#include "core/process/process.h"
#include "core/process/programs.h"
#include "core/system/user.h"
#include "kit/kit.h"

#include <cstdlib>
#include <unistd.h> // environ

using json = nlohmann::json;

namespace os {
namespace {

class NoTrash : public Trash {
public:
    bool moveToTrash(const std::string&, std::string& reason) override {
        reason = "no trash is available in this build";
        return false;
    }
};

std::unique_ptr<Trash>& installedTrash() {
    static std::unique_ptr<Trash> current = std::make_unique<NoTrash>();
    return current;
}

} // namespace

void setTrash(std::unique_ptr<Trash> next) {
    installedTrash() = next ? std::move(next) : std::make_unique<NoTrash>();
}

Trash& trash() {
    return *installedTrash();
}

namespace controllers {

json getEnv(const json& input) {
    if (auto missing = kit::require(input, {"key"})) {
        return *missing;
    }
    auto key = kit::get<std::string>(input, "key");
    auto environment = process::lockEnvironment();
    const char* value = std::getenv(key.c_str());
    return kit::success(value ? value : "");
}

json setEnv(const json& input) {
    if (auto missing = kit::require(input, {"key", "value"})) {
        return *missing;
    }
    auto key = kit::get<std::string>(input, "key");
    auto value = kit::get<std::string>(input, "value");
    // setenv would cut both at a NUL byte and set another variable than the one asked for.
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos ||
        !os::setEnv(key, value)) {
        return kit::failure(errors::CE_OS_UNLTOUV);
    }
    return kit::success();
}

json getEnvs(const json&) {
    json variables = json::object();
    auto environment = process::lockEnvironment();
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        std::string name = text.substr(0, equals);
        std::string value;
        if (equals != std::string::npos) {
            value = text.substr(equals + 1);
            value = value.substr(0, value.find('\n'));
        }
        variables[name] = value;
    }
    return kit::success(std::move(variables));
}

json getLocaleInfo(const json&) {
    LocaleInfo info = os::getLocaleInfo();
    return kit::success(
        {{"locale", info.locale}, {"language", info.language}, {"region", info.region}});
}

json open(const json& input) {
    if (auto missing = kit::require(input, {"url"})) {
        return *missing;
    }
    os::open(kit::get<std::string>(input, "url"));
    return kit::success();
}

json getPath(const json& input) {
    if (auto missing = kit::require(input, {"name"})) {
        return *missing;
    }
    auto name = kit::get<std::string>(input, "name");
    std::string path = os::getPath(name);
    if (path.empty()) {
        return kit::failure(errors::CE_OS_INVKNPT, name);
    }
    return kit::success(path);
}

json trashItem(const json& input) {
    if (auto missing = kit::require(input, {"path"})) {
        return *missing;
    }
    auto path = kit::get<std::string>(input, "path");
    std::string reason;
    if (path.find('\0') != std::string::npos || !trash().moveToTrash(path, reason)) {
        debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_OS_UNLTRAS, path) + " " + reason);
        return kit::failure(errors::CE_OS_UNLTRAS, path);
    }
    return kit::successMessage(path + " was moved to trash");
}

} // namespace controllers

const kit::MethodTable& shellMethods() {
    static const kit::MethodTable table{
        {"os.getEnv", controllers::getEnv},       {"os.setEnv", controllers::setEnv},
        {"os.getEnvs", controllers::getEnvs},     {"os.getLocaleInfo", controllers::getLocaleInfo},
        {"os.open", controllers::open},           {"os.getPath", controllers::getPath},
        {"os.trashItem", controllers::trashItem},
    };
    return table;
}

} // namespace os
