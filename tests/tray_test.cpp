// The tray, called as a client calls it with the status area replaced by a recording fake: the
// menu the platform is given, the event a chosen item sends, the icon, and the clean-up.
#include "api/os/os.h"
#include "api/os/tray.h"
#include "core/errors.h"
#include "core/system/mainthread.h"
#include "kit/kit.h"
#include "support/fakes_desktop.h"
#include "support/native.h"

#include <atomic>
#include <thread>

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::FakeTray;
using testing_support::RecordingSink;
using testing_support::Use;

namespace {

const std::string kTrayPng = "\x89PNG\r\n\x1a\n-the-rest-of-an-image";

class Tray : public testing_support::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        app.write("icons/tray.png", kTrayPng);
        app.write("icons/notes.txt", "not an image");
        start(R"({"applicationId": "js.tray.test", "defaultMode": "cloud",
                  "enableNativeAPI": true})");
    }

    // The texts of the menu the status area was given last.
    static std::vector<std::string> shownTexts(const FakeTray& tray) {
        std::vector<std::string> texts;
        auto calls = tray.calls();
        for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
            if (call->call == "show" && call->args["answer"] == "shown") {
                for (const auto& item : call->args["items"]) {
                    texts.push_back(item["text"]);
                }
                break;
            }
        }
        return texts;
    }
};

json item(const char* text, const char* id = nullptr) {
    json entry = {{"text", text}};
    if (id) {
        entry["id"] = id;
    }
    return entry;
}

TEST_F(Tray, TheMenuIsShownAsGivenAndChosenItemsWithAnIdSendAnEvent) {
    Use<FakeTray> tray;
    RecordingSink sink;
    json off = item("Sync", "sync");
    off["isDisabled"] = true;
    json on = item("Dark mode", "dark");
    on["isChecked"] = true;
    json menu = {item("Show", "show"), item("-"), item("--", "dashes"), off, on, item("About")};
    EXPECT_EQ(callNative("os.setTray", {{"menuItems", menu}, {"icon", "/icons/tray.png"}}),
              kit::success());

    auto calls = tray->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].onMainThread);
    EXPECT_EQ(calls[0].args["appId"], "js.tray.test");
    EXPECT_EQ(calls[0].args["icon"], kTrayPng);
    EXPECT_EQ(calls[0].args["templateIcon"], false);
    auto shown = [](const char* text, bool separator, bool disabled, bool checked) {
        return json{
            {"text", text}, {"separator", separator}, {"disabled", disabled}, {"checked", checked}};
    };
    EXPECT_EQ(calls[0].args["items"],
              json({shown("Show", false, false, false), shown("-", true, false, false),
                    shown("--", false, false, false), shown("Sync", false, true, false),
                    shown("Dark mode", false, false, true), shown("About", false, false, false)}));

    for (size_t index = 0; index < 6; ++index) {
        tray->click(index);
    }
    auto clicked = [](const char* id, const char* text, bool checked, bool disabled) {
        return json{{"id", id}, {"text", text}, {"isChecked", checked}, {"isDisabled", disabled}};
    };
    // The separator and "About" have no id and send nothing.
    EXPECT_EQ(sink.toAppsNamed("trayMenuItemClicked"),
              std::vector<json>({clicked("show", "Show", false, false),
                                 clicked("dashes", "--", false, false),
                                 clicked("sync", "Sync", false, true),
                                 clicked("dark", "Dark mode", true, false)}));
}

TEST_F(Tray, LaterCallsReplaceTheMenuOrKeepItWhenOnlyTheIconChanges) {
    Use<FakeTray> tray;
    RecordingSink sink;
    json sixty = json::array();
    for (int i = 0; i < 60; ++i) {
        sixty.push_back(item(("Item " + std::to_string(i)).c_str(), std::to_string(i).c_str()));
    }
    EXPECT_EQ(callNative("os.setTray", {{"menuItems", sixty}}), kit::success());
    auto texts = shownTexts(*tray);
    ASSERT_EQ(texts.size(), 50u) << "only the first 50 items are shown";
    EXPECT_EQ(texts.back(), "Item 49");
    EXPECT_EQ(tray->calls().back().args["icon"], nullptr) << "no icon given, none changed";

    EXPECT_EQ(callNative("os.setTray", {{"icon", "/icons/tray.png"}, {"useTemplateIcon", true}}),
              kit::success());
    EXPECT_EQ(shownTexts(*tray).size(), 50u) << "an icon alone keeps the menu";
    EXPECT_EQ(tray->calls().back().args["templateIcon"], true);

    EXPECT_EQ(callNative("os.setTray", {{"menuItems", {item("One", "1"), item("Two", "2")}}}),
              kit::success());
    EXPECT_EQ(shownTexts(*tray), std::vector<std::string>({"One", "Two"}));
    // The table's later slots still hold the old items, but the menu ends after the new ones.
    EXPECT_FALSE(os::menus()[2].text.has_value());
    tray->click(1);
    EXPECT_EQ(sink.toAppsNamed("trayMenuItemClicked").back()["text"], "Two");

    EXPECT_EQ(callNative("os.setTray", {{"menuItems", json::array()}}), kit::success());
    EXPECT_TRUE(shownTexts(*tray).empty());
}

TEST_F(Tray, AClickOnTheIconSendsTrayActivateWhenAsked) {
    Use<FakeTray> tray;
    RecordingSink sink;
    EXPECT_EQ(callNative("os.setTray", {{"menuItems", {item("Quit", "quit")}}}), kit::success());
    EXPECT_EQ(tray->calls().back().args["clickActivates"], false);
    EXPECT_EQ(tray->calls().back().args["title"], "js.tray.test") << "the id names an unnamed app";
    EXPECT_EQ(callNative("os.setTray", {{"clickActivates", true}}), kit::success());
    EXPECT_EQ(tray->calls().back().args["clickActivates"], true);
    tray->activate(10, -4);
    EXPECT_EQ(sink.toAppsNamed("trayActivate"), std::vector<json>({{{"x", 10}, {"y", -4}}}));
    EXPECT_EQ(callNative("os.setTray", {{"clickActivates", "yes"}})["error"]["code"],
              "CE_RT_NATRTER");
}

TEST_F(Tray, BadInputChangesNothing) {
    Use<FakeTray> tray;
    ASSERT_EQ(callNative("os.setTray", {{"menuItems", {item("Keep", "keep")}}}), kit::success());
    struct Case {
        json data;
        json expected;
    } cases[] = {
        {{{"menuItems", {item("New"), {{"id", "x"}}}}}, errorReply(errors::CE_RT_NATRTER, "text")},
        {{{"menuItems", {item("New"), {{"text", nullptr}}}}},
         errorReply(errors::CE_RT_NATRTER, "text")},
        {{{"menuItems", {{{"text", 5}}}}}, errorReply(errors::CE_RT_NATRTER)},
        {{{"menuItems", {{{"text", "x"}, {"isChecked", "yes"}}}}},
         errorReply(errors::CE_RT_NATRTER)},
        {{{"menuItems", "Keep"}}, errorReply(errors::CE_RT_NATRTER)},
        {{{"menuItems", {item("New")}}, {"icon", "/icons/missing.png"}},
         errorReply(errors::CE_OS_INVTRIC,
                    "/icons/missing.png is not a file of the application's resources")},
        {{{"menuItems", {item("New")}}, {"icon", "/../../etc/passwd"}},
         errorReply(errors::CE_OS_INVTRIC,
                    "/../../etc/passwd is not a file of the application's resources")},
        {{{"menuItems", {item("New")}}, {"icon", "/icons/notes.txt"}},
         errorReply(errors::CE_OS_INVTRIC, "/icons/notes.txt is not an image")},
        {{{"icon", 3}}, errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callNative("os.setTray", c.data), c.expected) << c.data;
        EXPECT_EQ(os::menus()[0].text, "Keep") << c.data;
        EXPECT_EQ(os::menus()[0].id, "keep") << c.data;
    }
    EXPECT_EQ(shownTexts(*tray), std::vector<std::string>({"Keep"}));
}

TEST_F(Tray, WithoutAStatusAreaTheTrayCannotBeInitialised) {
    json expected = errorReply(errors::CE_OS_TRAYIER);
    // The build for servers, and a desktop without a display or session bus.
    EXPECT_EQ(callNative("os.setTray", {{"menuItems", {item("A")}}}), expected);
    Use<FakeTray> tray;
    tray->status = os::Tray::Status::unavailable;
    EXPECT_EQ(callNative("os.setTray", {{"menuItems", {item("A")}}}), expected);
    os::cleanupTray();
    EXPECT_EQ(tray->names(), std::vector<std::string>({"show"})) << "nothing to remove";
}

// The clean-up runs on whichever thread ends the process (a signal's, the server's); the icon is
// removed on the main thread, once.
TEST_F(Tray, TheCleanUpRemovesTheIconOnTheMainThreadOnce) {
    Use<FakeTray> tray;
    ASSERT_EQ(callNative("os.setTray", {{"menuItems", {item("A")}}}), kit::success());
    std::atomic<bool> cleaned{false};
    std::thread ending([&] {
        os::cleanupTray();
        cleaned = true;
    });
    while (!cleaned) {
        mainthread::serveFor(std::chrono::milliseconds(5));
    }
    ending.join();
    os::cleanupTray();
    auto calls = tray->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].call, "remove");
    EXPECT_TRUE(calls[1].onMainThread);
    EXPECT_FALSE(tray->shownNow);

    // A later call shows the tray again.
    EXPECT_EQ(callNative("os.setTray", {{"icon", "/icons/tray.png"}}), kit::success());
    EXPECT_TRUE(tray->shownNow);
    os::cleanupTray();
    EXPECT_FALSE(tray->shownNow);
}

} // namespace
