#include "core/errors.h"

#include <array>
#include <utility>

namespace errors {
namespace {

struct Entry {
    const char* code;
    const char* message;
};

constexpr std::array<Entry, 93> kCatalogue{{
    {"CE_ST_OK", ""},
    {"CE_ST_INVSTKY", "Invalid storage key format. The key should match regex: %1"},
    {"CE_ST_NOSTKEX", "Unable to find storage key: %1"},
    {"CE_ST_STKEYWE", "Unable to write data to key: %1"},
    {"CE_ST_STKEYRE", "Unable to remove storage key: %1"},
    {"CE_ST_NOSTDIR", "Unable to read storage directory: %1"},
    {"CE_OS_UNLTOUP", "Unable to update process id: %1"},
    {"CE_OS_INVNOTA", "Invalid notification style arguments: %1"},
    {"CE_OS_INVMSGA", "Invalid message box style arguments: %1"},
    {"CE_OS_TRAYIER", "Unable to initialize the tray menu"},
    {"CE_OS_INVKNPT", "Invalid platform path name: %1"},
    {"CE_OS_UNLTRAS", "Unable to move %1 item to trash"},
    {"CE_OS_UNLTOUV", "Unable to set environment variable"},
    {"CE_OS_CMDNALW", "Shell command \"%1\" is not allowed"},
    {"CE_CO_UNLTOSC", "Unable to set mouse cursor"},
    {"CE_CO_UNLTOMG", "Unable to set mouse grabbing"},
    {"CE_CO_UNLTONI", "Unable to retrieve network interfaces"},
    {"CE_CO_UNLTOSK", "Unable to send keys"},
    {"CE_CO_UNLTODI", "Unable to retrieve disk information"},
    {"CE_EX_EXTNOTC", "%1 is not connected yet"},
    {"CE_FS_FILWRER", "Unable to write file: %1"},
    {"CE_FS_DIRCRER", "Cannot create a directory in %1"},
    {"CE_FS_REMVERR", "Cannot remove path: %1"},
    {"CE_FS_FILRDER", "Unable to open file: %1"},
    {"CE_FS_NOPATHE", "Unable to open path %1"},
    {"CE_FS_NOTADIR", "Path %1 is not a directory"},
    {"CE_FS_COPYERR", "Cannot perform copy: %1"},
    {"CE_FS_MOVEERR", "Cannot perform move: %1"},
    {"CE_FS_FILOPER", "Unable to open file: %1"},
    {"CE_FS_UNLTOUP", "Unable to update opened file id: %1"},
    {"CE_FS_UNLTFOP", "Unable to find opened file id: %1"},
    {"CE_FS_UNLCWAT", "Unable to create watcher for path: %1"},
    {"CE_FS_NOWATID", "Unable to find watcher: %1"},
    {"CE_FS_UNLSTPR", "Unable to set file permissions for %1"},
    {"CE_FS_ACSFAIL", "File access check failed for %1"},
    {"CE_FS_CHMDERR", "Unable to change permissions for %1"},
    {"CE_FS_CHWNERR", "Unable to change ownership for %1"},
    {"CE_FS_SCOPERR", "Cannot access path %1 outside configured filesystem scopes"},
    {"CE_WI_UNBSWSR", "Unable to save window screenshot to %1"},
    {"CE_RT_INVTOKN", "Invalid or expired CV_TOKEN value from client"},
    {"CE_RT_APIPRME", "Missing permission to access Native API"},
    {"CE_RT_NATPRME", "Missing permission to execute the native method: %1"},
    {"CE_RT_NATRTER", "Native method execution error occurred. Required parameter is missing: %1"},
    {"CE_RT_NATNTIM", "%1 is not implemented in the Corvanejs server"},
    {"CE_RS_TREEGER", "Resource file tree generation error. %1 is missing."},
    {"CE_RS_UNBLDRE", "Unable to load application resource file %1"},
    {"CE_RS_NOPATHE", "Path (%1) doesn't exist in resources"},
    {"CE_RS_FILEXTF", "Unable to extract the requested file to %1"},
    {"CE_RS_DIREXTF", "Unable to extract the requested directory to %1"},
    {"CE_SR_UNBSEND", "Unable to send native message"},
    {"CE_SR_UNBPARS", "Unable to parse native call payload"},
    {"CE_SR_MPINUSE", "Mount path is already in use: %1"},
    {"CE_SR_NOMTPTH", "Cannot unmount %1, the path that was not mounted"},
    {"CE_NW_SSLCONN", "SSL connection failed: %1"},
    {"CE_NW_SSLLOAD", "SSL certificate loading failed: %1"},
    {"CE_NW_SSLVERI", "SSL server verification failed for %1"},
    {"CE_NW_SSLHOST", "SSL hostname verification failed for %1"},
    {"CE_NW_HTTPERR", "HTTP error: %1"},
    {"CE_CF_UNBLDCF",
     "Unable to load the %1 configuration file. Framework defaults will be loaded."},
    {"CE_CF_UNBPRCF", "Unable to parse the config file: %1"},
    {"CE_CF_UNSUPMD", "Unsupported mode: %1. The default mode (window) is selected."},
    {"CE_CF_UNBLWCF", "Unable to load the window config file: %1"},
    {"CE_OS_UNLTOSP", "Unable to start process: %1"},
    {"CE_OS_UNLTOSD", "Unable to show the dialog: %1"},
    {"CE_OS_UNLTOSN", "Unable to show the notification: %1"},
    {"CE_OS_INVTRIC", "Unable to load the tray icon: %1"},
    {"CE_CB_UNLTOAC", "Unable to access the clipboard: %1"},
    {"CE_CB_INVIMGA", "Invalid image arguments: %1"},
    {"CE_WI_NOWINID", "No window has the id %1"},
    {"CE_WI_WINEXST", "A window with the id %1 is open already"},
    {"CE_WI_UNBCRWI", "Unable to create the window %1"},
    {"CE_UP_NOTCONF", "The updater is not configured: %1"},
    {"CE_UP_DOWNFAI", "The update could not be fetched: %1"},
    {"CE_UP_MANIFER", "The update manifest is not valid: %1"},
    {"CE_UP_MANISIG", "The update manifest's signature does not verify: %1"},
    {"CE_UP_UNTRKEY", "The update is signed by a key that is not trusted: %1"},
    {"CE_UP_DOWNGRD", "The release is older than the running version: %1"},
    {"CE_UP_NOTARGT", "The release has nothing for this installation: %1"},
    {"CE_UP_SIZEMIS", "The downloaded file's size is not the manifest's: %1"},
    {"CE_UP_HASHMIS", "The downloaded file's SHA-256 is not the manifest's: %1"},
    {"CE_UP_ARTISIG", "The downloaded file's signature does not verify: %1"},
    {"CE_UP_NOUPDAT", "There is no update to install: %1"},
    {"CE_UP_PKGMNGR", "This installation is updated by its package manager: %1"},
    {"CE_UP_NOTINST", "This application cannot update itself: %1"},
    {"CE_UP_INSTFAI", "The update could not be put in place: %1"},
    {"CE_UP_UPDBUSY", "An update is already being checked or downloaded"},
    {"CE_UP_NOCRYPT", "Updates cannot be checked on this system: %1"},
    {"CE_ST_UNLTOKR", "Unable to use the keyring: %1"},
    {"CE_OS_INVACCL", "Invalid accelerator: %1"},
    {"CE_OS_UNLTORS", "Unable to register the global shortcut: %1"},
    {"CE_OS_NOSHRID", "No global shortcut has the id: %1"},
    {"CE_OS_UNLTRTH", "Unable to read the desktop's theme: %1"},
    {"CE_AP_UNLTOAS", "Unable to change the start at login: %1"},
}};

const Entry* find(StatusCode code) {
    auto index = static_cast<long long>(code);
    if (index < 0 || index >= static_cast<long long>(kCatalogue.size())) {
        return nullptr;
    }
    return &kCatalogue[static_cast<size_t>(index)];
}

} // namespace

std::string __getStatusCodeString(StatusCode code) {
    const Entry* entry = find(code);
    return entry ? entry->code : "CE_ST_NOTOK";
}

std::string __findStatusCodeDesc(StatusCode code) {
    const Entry* entry = find(code);
    return entry ? entry->message : "";
}

std::string __getStatusCodeDesc(StatusCode code, const std::string& detail) {
    std::string text = __findStatusCodeDesc(code);
    // Literal insertion: the detail is user text and may hold "$&" or "%1" itself.
    std::string out;
    out.reserve(text.size() + detail.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "%1") == 0) {
            out += detail;
            i += 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

nlohmann::json makeErrorPayload(StatusCode code, const std::string& detail) {
    return {{"code", __getStatusCodeString(code)}, {"message", __getStatusCodeDesc(code, detail)}};
}

nlohmann::json makeMissingArgErrorPayload(const std::string& name) {
    return makeErrorPayload(CE_RT_NATRTER, name);
}

std::string makeErrorMsg(StatusCode code, const std::string& detail) {
    return __getStatusCodeString(code) + ": " + __getStatusCodeDesc(code, detail);
}

} // namespace errors
