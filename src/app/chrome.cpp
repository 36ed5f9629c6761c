#include "app/chrome.h"

#include "core/config/settings.h"
#include "core/files/files.h"
#include "core/log.h"
#include "core/process/process.h"
#include "core/text/json_read.h"

using json = nlohmann::json;

namespace chrome {
namespace {

const char* const kFlags =
    "--disable-background-networking --disable-background-timer-throttling "
    "--disable-backgrounding-occluded-windows --disable-breakpad "
    "--disable-client-side-phishing-detection --disable-default-apps --disable-dev-shm-usage "
    "--disable-infobars --disable-extensions --disable-features=site-per-process "
    "--disable-hang-monitor --disable-ipc-flooding-protection --disable-popup-blocking "
    "--disable-prompt-on-repost --disable-renderer-backgrounding --disable-sync "
    "--disable-translate --disable-windows10-custom-titlebar --metrics-recording-only "
    "--no-first-run --no-default-browser-check --safebrowsing-disable-auto-update "
    "--password-store=basic --use-mock-keychain";

std::vector<std::string>& candidates() {
    static std::vector<std::string> list{
        "/usr/bin/google-chrome-stable",
        "/usr/bin/google-chrome",
        "/usr/bin/chromium",
        "/usr/bin/chromium-browser",
    };
    return list;
}

// One word for the shell, whatever it holds: inside double quotes, the four characters the
// shell still reads there are escaped.
std::string doubleQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '$' || c == '`' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

bool isPlainWord(const std::string& text) {
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string("/._+-,:@%=").find(c) != std::string::npos;
        if (!plain) {
            return false;
        }
    }
    return !text.empty();
}

// The member as T; nothing when it is absent, null or of another type.
template <typename T>
std::optional<T> optionalMember(const json& options, const char* key) {
    auto it = options.is_object() ? options.find(key) : options.end();
    return options.is_object() && it != options.end() ? helpers::as<T>(*it) : std::nullopt;
}

bool isRegularFile(const std::string& path) {
    fs::FileStats stats = fs::getStats(path);
    return stats.status == errors::CE_ST_OK && stats.entryType == fs::FILE;
}

} // namespace

const std::vector<std::string>& __candidates() {
    return candidates();
}

void __setCandidates(std::vector<std::string> list) {
    candidates() = std::move(list);
}

std::string __findChrome(const json& options) {
    std::vector<std::string> tried;
    for (const char* key : {"browserBinaryLinux", "browserBinary"}) {
        if (auto configured = optionalMember<std::string>(options, key)) {
            tried.push_back(fs::applyPathConstants(*configured));
            break;
        }
    }
    tried.insert(tried.end(), candidates().begin(), candidates().end());
    for (const auto& path : tried) {
        if (isRegularFile(path)) {
            return path;
        }
    }
    return "";
}

std::string __buildCommand(const std::string& browser, const json& options) {
    std::string command = isPlainWord(browser) ? browser : doubleQuoted(browser);
    command += " ";
    command += kFlags;
    command += " --user-data-dir=" + doubleQuoted(settings::joinAppDataPath("/.tmp/chromedata"));
    command += " --app=" + doubleQuoted(helpers::member<std::string>(options, "url", ""));
    auto width = optionalMember<long long>(options, "width");
    auto height = optionalMember<long long>(options, "height");
    if (width && height) {
        command += " --window-size=" + std::to_string(*width) + "," + std::to_string(*height);
    }
    if (auto args = optionalMember<std::string>(options, "args")) {
        command += " " + *args;
    }
    return command;
}

bool init(const json& options) {
    std::string browser = __findChrome(options);
    if (browser.empty()) {
        return false;
    }
    // The browser writes to the runtime's own output and ends with the runtime; its handle is
    // not kept, the child is still reaped when it ends.
    process::Process launched(process::shell(__buildCommand(browser, options)));
    if (launched.id() < 0) {
        debug::log(debug::ERROR, "Unable to start " + browser + ": " + launched.error());
    }
    return true;
}

} // namespace chrome
