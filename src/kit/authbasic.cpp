#include "kit/authbasic.h"

#include "core/config/settings.h"
#include "core/errors.h"
#include "core/files/files.h"
#include "core/log.h"
#include "core/text/json_text.h"
#include "core/text/text.h"
#include "core/text/tokens.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace authbasic {
namespace {

enum TokenSecurity { ONE_TIME = 0, NONE = 1 };

std::string token;
std::string connectToken;
TokenSecurity tokenSecurity = ONE_TIME;
std::atomic<bool> tokenSent{false};
std::string launchCode;
std::string sessionSecret;
std::atomic<bool> launchRedeemed{false};

struct WindowToken {
    std::string token;
    std::string connectToken;
    std::shared_ptr<const permission::MethodSet> methods;
};
// Windows come and go while the server runs: guarded by their own lock.
std::mutex windowTokensLock;
std::map<std::string, WindowToken> windowTokens;

// Compares without an early exit, so the time taken does not tell how much of a guess was right.
bool sameSecret(std::string_view candidate, const std::string& secret) {
    if (secret.empty() || candidate.size() != secret.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < secret.size(); ++i) {
        difference |= static_cast<unsigned char>(candidate[i] ^ secret[i]);
    }
    return difference == 0;
}

// Writes `content` to a new owner-only file beside `path` and renames it into place, so that
// neither the umask nor a symbolic link planted at `path` decides where the secret goes or who
// can read it.
bool writePrivateFile(const std::string& path, const std::string& content) {
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && fs::writeAll(fd, content);
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}

} // namespace

void init() {
    token = helpers::generateToken();
    auto pieces = helpers::splitTwo(token, '.');
    connectToken = pieces.size() == 2 ? pieces[1] : std::string();
    tokenSent = false;
    launchCode = helpers::randomSecret();
    sessionSecret = helpers::randomSecret();
    launchRedeemed = false;

    {
        std::lock_guard<std::mutex> guard(windowTokensLock);
        windowTokens.clear();
    }
    // A value that is not a string reads as absent (settings warns about it): one-time.
    nlohmann::json security = settings::getOptionForCurrentMode("tokenSecurity");
    tokenSecurity =
        security.is_string() && security.get<std::string>() != "one-time" ? NONE : ONE_TIME;
}

std::string getToken() {
    if (tokenSecurity == NONE || !tokenSent.exchange(true)) {
        tokenSent = true;
        return token;
    }
    return "";
}

std::string getTokenInternal() {
    return token;
}

std::string getConnectTokenInternal() {
    return connectToken;
}

bool verifyToken(const std::string& candidate) {
    return sameSecret(candidate, token);
}

bool verifyConnectToken(const std::string& candidate) {
    return windowOfConnectToken(candidate).has_value();
}

std::string issueWindowToken(const std::string& windowId,
                             std::shared_ptr<const permission::MethodSet> methods) {
    WindowToken entry;
    entry.token = helpers::generateToken();
    auto pieces = helpers::splitTwo(entry.token, '.');
    entry.connectToken = pieces.size() == 2 ? pieces[1] : std::string();
    entry.methods = std::move(methods);
    std::lock_guard<std::mutex> guard(windowTokensLock);
    windowTokens[windowId] = entry;
    return entry.token;
}

void revokeWindowToken(const std::string& windowId) {
    std::lock_guard<std::mutex> guard(windowTokensLock);
    windowTokens.erase(windowId);
}

std::optional<Holder> identify(const std::string& candidate) {
    // Every token is compared, whichever matches: the time taken tells nothing of which.
    std::optional<Holder> found;
    if (sameSecret(candidate, token)) {
        found = Holder{};
    }
    std::lock_guard<std::mutex> guard(windowTokensLock);
    for (const auto& [id, entry] : windowTokens) {
        if (sameSecret(candidate, entry.token)) {
            found = Holder{id, entry.methods};
        }
    }
    return found;
}

std::optional<std::string> windowOfConnectToken(const std::string& candidate) {
    std::optional<std::string> found;
    if (sameSecret(candidate, connectToken)) {
        found = std::string();
    }
    std::lock_guard<std::mutex> guard(windowTokensLock);
    for (const auto& [id, entry] : windowTokens) {
        if (sameSecret(candidate, entry.connectToken)) {
            found = id;
        }
    }
    return found;
}

std::string getLaunchCode() {
    return launchCode;
}

std::optional<std::string> redeemLaunchCode(std::string_view candidate) {
    if (!sameSecret(candidate, launchCode) || launchRedeemed.exchange(true)) {
        return std::nullopt;
    }
    return sessionSecret;
}

bool verifySession(std::string_view candidate) {
    return sameSecret(candidate, sessionSecret);
}

nlohmann::json __makeAuthInfoPayload() {
    nlohmann::json port = settings::getOptionForCurrentMode("port");
    return {{"cvConnectToken", connectToken},
            {"cvPort", port.is_number_integer() ? port : nlohmann::json()},
            {"cvToken", token}};
}

void exportAuthInfo() {
    std::string directory = settings::joinAppDataPath("/.tmp");
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        debug::log(debug::ERROR, "Failed to create " + directory);
        return;
    }
    std::string path = settings::joinAppDataPath("/.tmp/auth_info.json");
    if (!writePrivateFile(path, helpers::jsonToString(__makeAuthInfoPayload()))) {
        debug::log(debug::ERROR, errors::makeErrorMsg(errors::CE_FS_FILWRER, path));
        return;
    }
    debug::log(debug::INFO, "Auth info was exported to " + path);
}

} // namespace authbasic
