// Secrets in a real keyring: gnome-keyring-daemon's Secret Service, unlocked, on the session bus
// of the test's own, looked at from the other side with secret-tool. Then the same calls without
// a keyring: an error, and the secret written nowhere.
#include "desktop_app.h"
#include "kit/kit.h"
#include "support/desktop_session.h"

#include <filesystem>
#include <gtest/gtest.h>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::DesktopApp;
using testing_support::DesktopSession;
using testing_support::readAll;
using testing_support::runProgram;

namespace {

std::string configFor(const std::string& id, const std::string& name) {
    return json{{"applicationId", id},    {"defaultMode", "cloud"},
                {"enableServer", true},   {"enableNativeAPI", true},
                {"exportAuthInfo", true}, {"package", {{"displayName", name}}}}
        .dump();
}

// Every file under `root` whose bytes hold `text`.
std::vector<std::string> filesHolding(const std::filesystem::path& root, const std::string& text) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error) && readAll(it->path()).find(text) != std::string::npos) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

TEST(Keyring, SecretsLiveInTheKeyringBoundToTheApplication) {
    DesktopSession desktop;
    desktop.startSessionBus();
    desktop.startKeyring();
    DesktopApp notes(desktop.env(),
                     {{"corvane.config.json", configFor("js.corvane.notes", "Notes & More")}});
    const std::string secret = "s3cr\xc3\xa9t \"token\"\n\x01 end";

    EXPECT_EQ(notes.call("storage.setSecret", {{"key", "api-token"}, {"data", secret}}),
              kit::success());
    EXPECT_EQ(notes.call("storage.getSecret", {{"key", "api-token"}}), kit::success(secret));

    // The keyring as any client sees it: the item carries the application's id and its key, and
    // the application's name in its label.
    auto looked = runProgram(
        {"secret-tool", "search", "--all", "application", "js.corvane.notes", "key", "api-token"},
        desktop.env());
    EXPECT_EQ(looked.status, 0);
    EXPECT_NE(looked.out.find("label = Notes & More: api-token"), std::string::npos) << looked.out;
    EXPECT_NE(looked.out.find("secret = " + secret.substr(0, 7)), std::string::npos) << looked.out;
    auto exact =
        runProgram({"secret-tool", "lookup", "application", "js.corvane.notes", "key", "api-token"},
                   desktop.env());
    EXPECT_EQ(exact.out, secret);

    // A new value replaces the old; another application cannot read it under the same key.
    EXPECT_EQ(notes.call("storage.setSecret", {{"key", "api-token"}, {"data", "second"}}),
              kit::success());
    DesktopApp other(desktop.env(),
                     {{"corvane.config.json", configFor("js.corvane.other", "Other")}});
    EXPECT_EQ(other.call("storage.getSecret", {{"key", "api-token"}}),
              kit::failure(errors::CE_ST_NOSTKEX, "api-token"));
    EXPECT_EQ(other.call("storage.removeSecret", {{"key", "api-token"}}),
              kit::failure(errors::CE_ST_STKEYRE, "api-token"));
    EXPECT_EQ(notes.call("storage.getSecret", {{"key", "api-token"}}), kit::success("second"));

    // Removed, by removeSecret or by setSecret without data.
    EXPECT_EQ(notes.call("storage.removeSecret", {{"key", "api-token"}}),
              kit::successMessage("Secret api-token was removed"));
    EXPECT_EQ(notes.call("storage.getSecret", {{"key", "api-token"}}),
              kit::failure(errors::CE_ST_NOSTKEX, "api-token"));
    EXPECT_EQ(notes.call("storage.setSecret", {{"key", "other"}, {"data", ""}}), kit::success());
    EXPECT_EQ(notes.call("storage.getSecret", {{"key", "other"}}), kit::success(""));
    EXPECT_EQ(notes.call("storage.setSecret", {{"key", "other"}}),
              kit::successMessage("Secret other was removed"));
    EXPECT_EQ(notes.call("storage.removeSecret", {{"key", "other"}}),
              kit::failure(errors::CE_ST_STKEYRE, "other"));
    auto gone = runProgram({"secret-tool", "search", "--all", "application", "js.corvane.notes"},
                           desktop.env());
    EXPECT_EQ(gone.out, "") << gone.out;

    // Keys follow the storage's rule.
    EXPECT_EQ(notes.call("storage.setSecret", {{"key", "a/b"}, {"data", "x"}})["error"]["code"],
              "CE_ST_INVSTKY");
    EXPECT_EQ(notes.call("storage.getSecret", json::object()),
              kit::failure(errors::CE_RT_NATRTER, "key"));
}

TEST(Keyring, WithoutAKeyringTheSecretIsRefusedAndWrittenNowhere) {
    DesktopSession desktop;
    desktop.startSessionBus();
    DesktopApp app(desktop.env());
    const std::string secret = "never-on-disk-7f3a";

    json stored = app.call("storage.setSecret", {{"key", "token"}, {"data", secret}});
    EXPECT_EQ(stored["error"]["code"], "CE_ST_UNLTOKR") << stored;
    EXPECT_NE(stored["error"]["message"].get<std::string>().find("org.freedesktop.secrets"),
              std::string::npos)
        << stored;
    EXPECT_EQ(app.call("storage.getSecret", {{"key", "token"}})["error"]["code"], "CE_ST_UNLTOKR");
    EXPECT_EQ(app.call("storage.removeSecret", {{"key", "token"}})["error"]["code"],
              "CE_ST_UNLTOKR");
    // Not in a file of the storage, the application or the home, and not in the log.
    EXPECT_EQ(filesHolding(desktop.dir().path(), secret), std::vector<std::string>{});
    EXPECT_EQ(filesHolding(app.dir().path(), secret), std::vector<std::string>{});
    EXPECT_EQ(app.call("storage.getKeys")["returnValue"], json::array());
    EXPECT_EQ(app.runtime().out().find(secret), std::string::npos);
}

} // namespace
