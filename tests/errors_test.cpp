#include "core/errors.h"

#include <gtest/gtest.h>

TEST(Errors, PayloadCarriesCodeAndFilledMessage) {
    auto payload = errors::makeErrorPayload(errors::CE_ST_NOSTKEX, "theme");
    EXPECT_EQ(payload.dump(),
              R"({"code":"CE_ST_NOSTKEX","message":"Unable to find storage key: theme"})");
}

TEST(Errors, MessagesWithoutPlaceholderIgnoreTheDetail) {
    EXPECT_EQ(errors::makeErrorPayload(errors::CE_OS_TRAYIER, "x")["message"],
              "Unable to initialize the tray menu");
    auto ok = errors::makeErrorPayload(errors::CE_ST_OK, "x");
    EXPECT_EQ(ok["code"], "CE_ST_OK");
    EXPECT_EQ(ok["message"], "");
}

TEST(Errors, DetailIsInsertedLiterally) {
    EXPECT_EQ(errors::makeErrorPayload(errors::CE_FS_FILRDER, "$& $1 %1 \\")["message"],
              "Unable to open file: $& $1 %1 \\");
}

TEST(Errors, MissingArgumentAndLogLine) {
    auto payload = errors::makeMissingArgErrorPayload("path");
    EXPECT_EQ(payload["code"], "CE_RT_NATRTER");
    EXPECT_EQ(payload["message"],
              "Native method execution error occurred. Required parameter is missing: path");
    EXPECT_EQ(errors::makeErrorMsg(errors::CE_CF_UNBPRCF, "/corvane.config.json"),
              "CE_CF_UNBPRCF: Unable to parse the config file: /corvane.config.json");
}

TEST(Errors, CatalogueEndsAndOutOfRangeIsNotOk) {
    EXPECT_EQ(errors::__getStatusCodeString(errors::CE_CF_UNBLWCF), "CE_CF_UNBLWCF");
    EXPECT_EQ(static_cast<int>(errors::CE_CF_UNBLWCF), 61);
    EXPECT_EQ(errors::__getStatusCodeString(errors::CE_OS_UNLTOSP), "CE_OS_UNLTOSP");
    EXPECT_EQ(static_cast<int>(errors::CE_RT_INVTOKN), 39);
    EXPECT_EQ(errors::__getStatusCodeString(errors::CE_CB_INVIMGA), "CE_CB_INVIMGA");
    EXPECT_EQ(static_cast<int>(errors::CE_CB_INVIMGA), 67);
    // The codes of the windows beyond the main one come after the others, then those of updates,
    // then those of the desktop's services beyond the first ones.
    EXPECT_EQ(static_cast<int>(errors::CE_WI_UNBCRWI), 70);
    EXPECT_EQ(errors::__getStatusCodeString(errors::CE_UP_NOCRYPT), "CE_UP_NOCRYPT");
    EXPECT_EQ(static_cast<int>(errors::CE_UP_NOCRYPT), 86);
    EXPECT_EQ(errors::__getStatusCodeString(errors::CE_AP_UNLTOAS), "CE_AP_UNLTOAS");
    EXPECT_EQ(static_cast<int>(errors::CE_AP_UNLTOAS), 92);
    EXPECT_EQ(errors::__getStatusCodeString(static_cast<errors::StatusCode>(93)), "CE_ST_NOTOK");
    EXPECT_EQ(errors::__findStatusCodeDesc(static_cast<errors::StatusCode>(-1)), "");
}
