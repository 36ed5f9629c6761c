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

json getEnv(const kit::Call& call) {
    auto environment = process::lockEnvironment();
    const char* value = std::getenv(call.string("key").c_str());
    return kit::success(value ? value : "");
}

json setEnv(const kit::Call& call) {
    const auto& key = call.string("key");
    const auto& value = call.string("value");
    // setenv would cut both at a NUL byte and set another variable than the one asked for.
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos ||
        !os::setEnv(key, value)) {
        return kit::failure(errors::CE_OS_UNLTOUV);
    }
    return kit::success();
}

json getEnvs(const kit::Call&) {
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

json getLocaleInfo(const kit::Call&) {
    LocaleInfo info = os::getLocaleInfo();
    return kit::success(
        {{"locale", info.locale}, {"language", info.language}, {"region", info.region}});
}

json open(const kit::Call& call) {
    os::open(call.string("url"));
    return kit::success();
}

json getPath(const kit::Call& call) {
    const auto& name = call.string("name");
    std::string path = os::getPath(name);
    if (path.empty()) {
        return kit::failure(errors::CE_OS_INVKNPT, name);
    }
    return kit::success(path);
}

json trashItem(const kit::Call& call) {
    const auto& path = call.string("path");
    std::string reason;
    if (path.find('\0') != std::string::npos || !trash().moveToTrash(path, reason)) {
        debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_OS_UNLTRAS, path) + " " + reason);
        return kit::failure(errors::CE_OS_UNLTRAS, path);
    }
    return kit::successMessage(path + " was moved to trash");
}

} // namespace controllers

const kit::MethodTable& shellMethods() {
    using namespace kit::rows;
    using namespace controllers;
    static const kit::MethodTable table{
        {"os.getEnv",
         getEnv,
         "An environment variable of the runtime; \"\" when it is not set.",
         {{"key", text(), required, "The variable's name."}},
         value(text(), "Its value.")},
        {"os.setEnv",
         setEnv,
         "Sets an environment variable of the runtime; children started afterwards see it. "
         "CE_OS_UNLTOUV for a name or value with a NUL byte, or a name the system refuses.",
         {{"key", text(), required, "The variable's name."},
          {"value", text(), required, "Its value."}},
         ok()},
        {"os.getEnvs",
         getEnvs,
         "Every environment variable of the runtime.",
         {},
         value(map(text()), "The values by name.")},
        {"os.getLocaleInfo",
         getLocaleInfo,
         "The user's locale, language and region (from LC_ALL, LC_MESSAGES or LANG).",
         {},
         value(object({{"locale", text(), required, "Such as \"en-US\"."},
                       {"language", text(), required, "Such as \"en\"."},
                       {"region", text(), required, "Such as \"US\"; \"\" when none."}})
                   .named("LocaleInfo"))},
        {"os.open",
         open,
         "Opens a URL or a file with the user's default program (xdg-open); resolves at once.",
         {{"url", text(), required, "The address or path."}},
         ok()},
        {"os.getPath",
         getPath,
         "A standard folder of the user; CE_OS_INVKNPT for a name it does not know.",
         {{"name", choice(folderNames()).named("FolderName", "A standard folder of the user."),
           required, "Which folder."}},
         value(text(), "The folder's path, without a trailing \"/\".")},
        {"os.trashItem",
         trashItem,
         "Moves a file or folder to the user's trash; CE_OS_UNLTRAS when it cannot.",
         {{"path", text(), required, "What to move."}},
         message("PATH + \" was moved to trash\".")},
    };
    return table;
}

} // namespace os
