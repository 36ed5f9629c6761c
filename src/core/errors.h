#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace errors {

// The runtime's status codes. The numeric value is internal; the code string (the enumerator's
// own name) is what leaves the process.
// A fixed underlying type: every int converts to a valid value, which the out-of-range rule needs.
enum StatusCode : int {
    CE_ST_OK,
    CE_ST_INVSTKY,
    CE_ST_NOSTKEX,
    CE_ST_STKEYWE,
    CE_ST_STKEYRE,
    CE_ST_NOSTDIR,
    CE_OS_UNLTOUP,
    CE_OS_INVNOTA,
    CE_OS_INVMSGA,
    CE_OS_TRAYIER,
    CE_OS_INVKNPT,
    CE_OS_UNLTRAS,
    CE_OS_UNLTOUV,
    CE_OS_CMDNALW,
    CE_CO_UNLTOSC,
    CE_CO_UNLTOMG,
    CE_CO_UNLTONI,
    CE_CO_UNLTOSK,
    CE_CO_UNLTODI,
    CE_EX_EXTNOTC,
    CE_FS_FILWRER,
    CE_FS_DIRCRER,
    CE_FS_REMVERR,
    CE_FS_FILRDER,
    CE_FS_NOPATHE,
    CE_FS_NOTADIR,
    CE_FS_COPYERR,
    CE_FS_MOVEERR,
    CE_FS_FILOPER,
    CE_FS_UNLTOUP,
    CE_FS_UNLTFOP,
    CE_FS_UNLCWAT,
    CE_FS_NOWATID,
    CE_FS_UNLSTPR,
    CE_FS_ACSFAIL,
    CE_FS_CHMDERR,
    CE_FS_CHWNERR,
    CE_FS_SCOPERR,
    CE_WI_UNBSWSR,
    CE_RT_INVTOKN,
    CE_RT_APIPRME,
    CE_RT_NATPRME,
    CE_RT_NATRTER,
    CE_RT_NATNTIM,
    CE_RS_TREEGER,
    CE_RS_UNBLDRE,
    CE_RS_NOPATHE,
    CE_RS_FILEXTF,
    CE_RS_DIREXTF,
    CE_SR_UNBSEND,
    CE_SR_UNBPARS,
    CE_SR_MPINUSE,
    CE_SR_NOMTPTH,
    CE_NW_SSLCONN,
    CE_NW_SSLLOAD,
    CE_NW_SSLVERI,
    CE_NW_SSLHOST,
    CE_NW_HTTPERR,
    CE_CF_UNBLDCF,
    CE_CF_UNBPRCF,
    CE_CF_UNSUPMD,
    CE_CF_UNBLWCF,
    CE_OS_UNLTOSP,
    // The desktop's services, where they are missing or refuse the input.
    CE_OS_UNLTOSD,
    CE_OS_UNLTOSN,
    CE_OS_INVTRIC,
    CE_CB_UNLTOAC,
    CE_CB_INVIMGA,
    // The windows beyond the main one.
    CE_WI_NOWINID,
    CE_WI_WINEXST,
    CE_WI_UNBCRWI,
    // Updates: what the updater refuses, and why it cannot go on.
    CE_UP_NOTCONF,
    CE_UP_DOWNFAI,
    CE_UP_MANIFER,
    CE_UP_MANISIG,
    CE_UP_UNTRKEY,
    CE_UP_DOWNGRD,
    CE_UP_NOTARGT,
    CE_UP_SIZEMIS,
    CE_UP_HASHMIS,
    CE_UP_ARTISIG,
    CE_UP_NOUPDAT,
    CE_UP_PKGMNGR,
    CE_UP_NOTINST,
    CE_UP_INSTFAI,
    CE_UP_UPDBUSY,
    CE_UP_NOCRYPT,
    // The desktop's services beyond the first ones.
    CE_ST_UNLTOKR,
    CE_OS_INVACCL,
    CE_OS_UNLTORS,
    CE_OS_NOSHRID,
    CE_OS_UNLTRTH,
    CE_AP_UNLTOAS,
};

// {code, message} with every "%1" of the message replaced by `detail`.
nlohmann::json makeErrorPayload(StatusCode code, const std::string& detail);
nlohmann::json makeMissingArgErrorPayload(const std::string& name);
// "CODE: message", the form in which failures are written to the log.
std::string makeErrorMsg(StatusCode code, const std::string& detail);

std::string __getStatusCodeString(StatusCode code);
std::string __findStatusCodeDesc(StatusCode code);
std::string __getStatusCodeDesc(StatusCode code, const std::string& detail);

} // namespace errors
