// File, folder and save dialogs, message boxes and notifications, called as a client calls them
// with the desktop replaced by recording fakes: what the dialog is asked, what the page gets
// back, the errors, and that a dialog waiting for its user does not hold up other calls.
#include "core/errors.h"
#include "core/system/mainthread.h"
#include "kit/authbasic.h"
#include "kit/kit.h"
#include "server/router.h"
#include "support/fakes_desktop.h"
#include "support/native.h"

#include <atomic>
#include <thread>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::FakeDialogs;
using testing_support::FakeNotifier;
using testing_support::RecordingSink;
using testing_support::Use;

namespace {

const char* const kDialogsConfig =
    R"({"applicationId": "js.dialogs.test", "defaultMode": "cloud", "enableNativeAPI": true})";

class Dialogs : public testing_support::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        start(kDialogsConfig);
    }
};

const json kAllFiles = json::array({{{"name", "All files"}, {"patterns", {"*"}}}});

TEST_F(Dialogs, FileDialogsAreAskedWhatThePageSaysAndAnswerWithThePaths) {
    struct Case {
        const char* method;
        json data;
        std::vector<std::string> chosen;
        json asked; // what the dialog was asked, beyond the defaults below
        json returned;
    } cases[] = {
        {"os.showOpenDialog", nullptr, {"/a/b/", "/c"}, {}, {"/a/b", "/c"}},
        {"os.showOpenDialog",
         {{"title", "Pick pictures"},
          {"multiSelections", true},
          {"defaultPath", "/tmp/"},
          {"filters",
           {{{"name", "Images"}, {"extensions", {"png", "jpg"}}},
            {{"name", "Text"}, {"extensions", {"txt"}}}}}},
         {"/p/1.png", "/p/2.png", "/p/3.jpg"},
         {{"title", "Pick pictures"},
          {"multiple", true},
          {"defaultPath", "/tmp/"},
          {"filters",
           {{{"name", "Images"}, {"patterns", {"*.png", "*.jpg"}}},
            {{"name", "Text"}, {"patterns", {"*.txt"}}}}}},
         {"/p/1.png", "/p/2.png", "/p/3.jpg"}},
        // An empty list offers no filter at all.
        {"os.showOpenDialog",
         {{"filters", json::array()}},
         {},
         {{"filters", json::array()}},
         json::array()},
        {"os.showOpenDialog", {{"title", nullptr}, {"filters", nullptr}}, {}, {}, json::array()},
        {"os.showFolderDialog",
         nullptr,
         {"/Users/a/Docs/\n"},
         {{"kind", "folder"}, {"title", "Select a folder"}, {"filters", json::array()}},
         "/Users/a/Docs"},
        {"os.showFolderDialog",
         {{"defaultPath", "/srv"}},
         {"/"},
         {{"kind", "folder"},
          {"title", "Select a folder"},
          {"filters", json::array()},
          {"defaultPath", "/srv"}},
         "/"},
        {"os.showFolderDialog",
         nullptr,
         {},
         {{"kind", "folder"}, {"title", "Select a folder"}, {"filters", json::array()}},
         ""},
        {"os.showSaveDialog",
         {{"forceOverwrite", true}, {"defaultPath", "/no/such/dir/report.txt"}},
         {"/x/report.txt"},
         {{"kind", "save"},
          {"title", "Save a file"},
          {"forceOverwrite", true},
          {"defaultPath", "/no/such/dir/report.txt"}},
         "/x/report.txt"},
        {"os.showSaveDialog", nullptr, {}, {{"kind", "save"}, {"title", "Save a file"}}, ""},
    };
    for (const auto& c : cases) {
        Use<FakeDialogs> dialogs;
        dialogs->paths = c.chosen;
        EXPECT_EQ(callNative(c.method, c.data), kit::success(c.returned)) << c.method << c.data;
        json asked = {{"kind", "open"},       {"title", "Open a file"}, {"defaultPath", ""},
                      {"filters", kAllFiles}, {"multiple", false},      {"forceOverwrite", false}};
        if (c.asked.is_object()) {
            asked.update(c.asked);
        }
        auto calls = dialogs->calls();
        ASSERT_EQ(calls.size(), 1u) << c.method;
        EXPECT_EQ(calls[0].call, "showFileDialog");
        EXPECT_EQ(calls[0].args, asked) << c.method << c.data;
        EXPECT_TRUE(calls[0].onMainThread);
    }
}

// A notes application keeps its scopes and still opens what the user picks: a file or folder
// chosen in a dialog may be read and written for the rest of the run, and nothing beside it.
TEST_F(Dialogs, WhatTheUserChoseJoinsTheScopesForTheRun) {
    testing_support::TempDir own;
    testing_support::TempDir elsewhere;
    std::string notes = elsewhere.write("notes.md", "# notes");
    std::string other = elsewhere.write("other.md", "# other");
    elsewhere.write("folder/inside.md", "inside");
    std::string created = elsewhere.str() + "/new.md";
    json config = {{"applicationId", "js.dialogs.chosen"},
                   {"defaultMode", "cloud"},
                   {"enableNativeAPI", true},
                   {"filesystemScopes", {{own.str(), "read-write"}}}};
    start(config.dump());
    auto refused = [](const json& reply) { return reply["error"]["code"] == "CE_FS_SCOPERR"; };
    EXPECT_TRUE(refused(callNative("filesystem.readFile", {{"path", notes}})));

    struct Case {
        const char* method;
        std::string chosen;
        std::string written; // a file the page may write once it was chosen
    } cases[] = {
        {"os.showOpenDialog", notes, notes},
        {"os.showSaveDialog", created, created},
        {"os.showFolderDialog", elsewhere.str() + "/folder", elsewhere.str() + "/folder/inside.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_TRUE(
            refused(callNative("filesystem.writeFile", {{"path", c.written}, {"data", "x"}})));
        Use<FakeDialogs> dialogs;
        dialogs->paths = {c.chosen};
        EXPECT_EQ(callNative(c.method)["success"], true);
        EXPECT_EQ(callNative("filesystem.writeFile", {{"path", c.written}, {"data", "written"}}),
                  kit::success());
        EXPECT_EQ(callNative("filesystem.readFile", {{"path", c.written}}),
                  kit::success("written"));
    }
    // Nothing beside what was chosen, and nothing after a cancelled dialog.
    EXPECT_TRUE(refused(callNative("filesystem.readFile", {{"path", other}})));
    Use<FakeDialogs> cancelled;
    cancelled->paths = {};
    EXPECT_EQ(callNative("os.showOpenDialog"), kit::success(json::array()));
    EXPECT_TRUE(refused(callNative("filesystem.readFile", {{"path", other}})));
}

// Every placeholder of a scope is known: one the runtime does not know grants nothing, and the
// log says so and names the known ones.
TEST_F(Dialogs, AScopeWithAnUnknownPlaceholderIsAnError) {
    json config = {
        {"applicationId", "js.dialogs.placeholders"},
        {"enableNativeAPI", true},
        {"filesystemScopes", {{"${HOME}/notes", "read-write"}, {"${CV_OSHOMEPATH}", "read"}}}};
    ::testing::internal::CaptureStdout();
    start(config.dump());
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("ERROR filesystemScopes.${HOME}/notes names ${HOME}, which is not a path "
                       "placeholder; the scope grants nothing. The placeholders are ${CV_PATH}, "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("CV_OSHOMEPATH}, which"), std::string::npos) << log;
}

TEST_F(Dialogs, BadInputIsRefusedBeforeAnythingIsShown) {
    Use<FakeDialogs> dialogs;
    struct Case {
        const char* method;
        json data;
        json expected;
    } cases[] = {
        {"os.showOpenDialog",
         {{"filters", {{{"name", "Images"}, {"extensions", {"png", 7}}}}}},
         errorReply(errors::CE_RT_NATRTER)},
        {"os.showSaveDialog",
         {{"filters", {{{"name", "Images"}, {"extensions", "png"}}}}},
         errorReply(errors::CE_RT_NATRTER)},
        {"os.showOpenDialog",
         {{"filters", {{{"extensions", {"png"}}}}}},
         errorReply(errors::CE_RT_NATRTER)},
        {"os.showOpenDialog", {{"filters", "*.png"}}, errorReply(errors::CE_RT_NATRTER)},
        {"os.showOpenDialog", {{"multiSelections", "yes"}}, errorReply(errors::CE_RT_NATRTER)},
        {"os.showFolderDialog", {{"defaultPath", 3}}, errorReply(errors::CE_RT_NATRTER)},
        {"os.showMessageBox", {{"content", "c"}}, errorReply(errors::CE_RT_NATRTER, "title")},
        {"os.showMessageBox", {{"title", "t"}}, errorReply(errors::CE_RT_NATRTER, "content")},
        {"os.showMessageBox", nullptr, errorReply(errors::CE_RT_NATRTER, "title")},
        {"os.showMessageBox",
         {{"title", "t"}, {"content", "c"}, {"icon", "info"}},
         errorReply(errors::CE_OS_INVMSGA, "OK/info")},
        {"os.showMessageBox",
         {{"title", "t"}, {"content", "c"}, {"choice", "YES_OR_NO"}, {"icon", "BLUE"}},
         errorReply(errors::CE_OS_INVMSGA, "YES_OR_NO/BLUE")},
        {"os.showMessageBox",
         {{"title", "t"}, {"content", "c"}, {"choice", "ok"}},
         errorReply(errors::CE_OS_INVMSGA, "ok/INFO")},
        {"os.showMessageBox", {{"title", "t"}, {"content", 5}}, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callNative(c.method, c.data), c.expected) << c.method << c.data;
    }
    EXPECT_TRUE(dialogs->calls().empty());
}

TEST_F(Dialogs, MessageBoxesOfferTheirButtonsAndAnswerWithTheButtonsName) {
    struct Case {
        json data;
        const char* icon;
        const char* buttons;
        os::Answer answer;
        const char* returned;
    } cases[] = {
        {{}, "info", "ok", os::Answer::ok, "OK"},
        {{{"choice", "OK_CANCEL"}, {"icon", "WARNING"}},
         "warning",
         "okCancel",
         os::Answer::cancel,
         "CANCEL"},
        {{{"choice", "YES_NO"}, {"icon", "QUESTION"}}, "question", "yesNo", os::Answer::no, "NO"},
        {{{"choice", "YES_NO_CANCEL"}, {"icon", "ERROR"}},
         "error",
         "yesNoCancel",
         os::Answer::yes,
         "YES"},
        {{{"choice", "RETRY_CANCEL"}}, "info", "retryCancel", os::Answer::retry, "RETRY"},
        {{{"choice", "ABORT_RETRY_IGNORE"}},
         "info",
         "abortRetryIgnore",
         os::Answer::abort,
         "ABORT"},
        {{{"choice", "ABORT_RETRY_IGNORE"}, {"icon", nullptr}},
         "info",
         "abortRetryIgnore",
         os::Answer::ignore,
         "IGNORE"},
    };
    for (const auto& c : cases) {
        Use<FakeDialogs> dialogs;
        dialogs->answer = c.answer;
        json data = c.data;
        data["title"] = "Quit?";
        data["content"] = "Ünsaved changes";
        EXPECT_EQ(callNative("os.showMessageBox", data), kit::success(c.returned)) << c.data;
        auto calls = dialogs->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, json({{"title", "Quit?"},
                                       {"content", "Ünsaved changes"},
                                       {"icon", c.icon},
                                       {"buttons", c.buttons}}));
    }
}

TEST_F(Dialogs, WithoutADisplayEveryDialogAnswersAnErrorAtOnce) {
    json data = {{"title", "t"}, {"content", "c"}};
    json expected = errorReply(errors::CE_OS_UNLTOSD, "no display is available");
    EXPECT_EQ(expected["error"]["message"], "Unable to show the dialog: no display is available");
    // The default back end (the build for servers) and a desktop without a display alike.
    for (bool fake : {false, true}) {
        std::unique_ptr<Use<FakeDialogs>> dialogs;
        if (fake) {
            dialogs = std::make_unique<Use<FakeDialogs>>();
            (*dialogs)->unavailable = "no display is available";
        }
        for (const char* method : {"os.showOpenDialog", "os.showFolderDialog", "os.showSaveDialog",
                                   "os.showMessageBox"}) {
            EXPECT_EQ(callNative(method, data), expected) << method;
        }
    }
}

// The server thread hands a dialog to the main thread and moves on: a call made while the user
// has not answered is answered at once, and the dialog's answer follows when the user gives it.
TEST_F(Dialogs, OtherCallsAreAnsweredWhileADialogWaitsForItsUser) {
    Use<FakeDialogs> dialogs;
    dialogs->holdAnswers = true;
    std::mutex lock;
    std::vector<json> replies; // in the order they were sent
    auto keep = [&](router::NativeMessage reply) {
        std::lock_guard<std::mutex> guard(lock);
        replies.push_back({{"id", reply.id}, {"data", reply.data}});
    };
    auto request = [](const char* id, const char* method, json data) {
        return router::NativeMessage{id, method, authbasic::getTokenInternal(), std::move(data)};
    };
    std::atomic<bool> served{false};
    std::thread server([&] {
        router::executeNativeMethod(
            request("box", "os.showMessageBox", {{"title", "t"}, {"content", "c"}}), keep);
        router::executeNativeMethod(request("open", "os.showOpenDialog", nullptr), keep);
        router::executeNativeMethod(request("log", "debug.log", {{"message", "meanwhile"}}), keep);
        served = true;
    });
    while (!served) {
        mainthread::serveFor(std::chrono::milliseconds(5));
    }
    server.join();
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["id"], "log");
    }
    dialogs->paths = {"/chosen"};
    EXPECT_EQ(dialogs->answerHeld(), 2u);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1], json({{"id", "box"}, {"data", kit::success("OK")}}));
    EXPECT_EQ(replies[2], json({{"id", "open"}, {"data", kit::success(json::array({"/chosen"}))}}));
    for (const auto& call : dialogs->calls()) {
        EXPECT_TRUE(call.onMainThread) << call.call;
    }
}

TEST_F(Dialogs, NotificationsReachTheServiceOrSayWhyNot) {
    Use<FakeNotifier> notifier;
    json note = {{"title", "Build done"}, {"content", "<b>4</b> warnings & 0 errors"}};
    EXPECT_EQ(callNative("os.showNotification", note), kit::success());
    note["icon"] = "ERROR";
    EXPECT_EQ(callNative("os.showNotification", note), kit::success());
    auto calls = notifier->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, json({{"appName", "js.dialogs.test"},
                                   {"title", "Build done"},
                                   {"body", "<b>4</b> warnings & 0 errors"},
                                   {"icon", "info"},
                                   {"actions", json::array()}}));
    EXPECT_EQ(calls[1].args["icon"], "error");
    EXPECT_TRUE(calls[0].onMainThread);

    struct Case {
        json data;
        json expected;
    } refused[] = {
        {{{"title", "t"}, {"content", "c"}, {"icon", "error"}},
         errorReply(errors::CE_OS_INVNOTA, "error")},
        {{{"title", "t"}, {"content", "c"}, {"icon", "BLUE"}},
         errorReply(errors::CE_OS_INVNOTA, "BLUE")},
        {{{"content", "c"}}, errorReply(errors::CE_RT_NATRTER, "title")},
        {{{"title", "t"}, {"content", nullptr}}, errorReply(errors::CE_RT_NATRTER, "content")},
        {{{"title", "t"}, {"content", "c"}, {"icon", 2}}, errorReply(errors::CE_RT_NATRTER)},
        // A button is checked by the row as a whole: one without its text is of the wrong type.
        {{{"title", "t"}, {"content", "c"}, {"actions", {{{"id", "a"}}}}},
         errorReply(errors::CE_RT_NATRTER)},
        {{{"title", "t"}, {"content", "c"}, {"actions", {"a"}}}, errorReply(errors::CE_RT_NATRTER)},
        {{{"title", "t"}, {"content", "c"}, {"id", 7}}, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(callNative("os.showNotification", c.data), c.expected) << c.data;
    }
    EXPECT_EQ(notifier->calls().size(), 2u) << "refused input reaches no service";

    notifier->failure = "no notification service is running";
    json failed = callNative("os.showNotification", {{"title", "t"}, {"content", "c"}});
    EXPECT_EQ(failed, errorReply(errors::CE_OS_UNLTOSN, "no notification service is running"));
    EXPECT_EQ(failed["error"]["message"],
              "Unable to show the notification: no notification service is running");
}

TEST_F(Dialogs, ANotificationsButtonsAndClicksComeBackAsEvents) {
    Use<FakeNotifier> notifier;
    RecordingSink sink;
    json note = {
        {"title", "Update ready"},
        {"content", "Restart now?"},
        {"id", "update-1"},
        {"actions",
         {{{"id", "restart"}, {"text", "Restart"}}, {{"id", "later"}, {"text", "Later"}}}}};
    EXPECT_EQ(callNative("os.showNotification", note), kit::success());
    EXPECT_EQ(
        notifier->calls().back().args["actions"],
        json({{{"id", "restart"}, {"text", "Restart"}}, {{"id", "later"}, {"text", "Later"}}}));
    notifier->last.chosen("later");
    notifier->last.clicked();
    // A notification the page gave no id is named null.
    EXPECT_EQ(callNative("os.showNotification", {{"title", "t"}, {"content", "c"}}),
              kit::success());
    notifier->last.clicked();
    EXPECT_EQ(sink.toAppsNamed("notificationAction"),
              std::vector<json>({{{"id", "update-1"}, {"action", "later"}}}));
    EXPECT_EQ(sink.toAppsNamed("notificationClick"),
              std::vector<json>({{{"id", "update-1"}}, {{"id", nullptr}}}));
}

TEST_F(Dialogs, WithoutANotifierTheCallFails) {
    EXPECT_EQ(
        callNative("os.showNotification", {{"title", "t"}, {"content", "c"}})["error"]["code"],
        "CE_OS_UNLTOSN");
}

} // namespace
