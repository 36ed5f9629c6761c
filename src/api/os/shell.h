#pragma once

#include "kit/method_table.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

// The small services of the user's session: environment variables, the locale, the standard
// folders, opening a URL or file with its default handler, and the trash.
namespace os {

// The desktop's trash. Called on the server thread.
class Trash {
public:
    virtual ~Trash() = default;
    // Moves a file or directory to the user's trash. False, with `reason` set, when it could not.
    virtual bool moveToTrash(const std::string& path, std::string& reason) = 0;
};

// Start-up, main thread (tests: while no call runs). Without one installed, nothing can be
// moved to the trash.
void setTrash(std::unique_ptr<Trash> trash);
Trash& trash();

const kit::MethodTable& shellMethods();

namespace controllers {
nlohmann::json getEnv(const kit::Call& call);
nlohmann::json setEnv(const kit::Call& call);
nlohmann::json getEnvs(const kit::Call& call);
nlohmann::json getLocaleInfo(const kit::Call& call);
nlohmann::json open(const kit::Call& call);
nlohmann::json getPath(const kit::Call& call);
nlohmann::json trashItem(const kit::Call& call);
} // namespace controllers

} // namespace os
