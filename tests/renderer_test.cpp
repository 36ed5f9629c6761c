// What keeps the window from staying blank, short of a real display: the proprietary NVIDIA
// driver found in a sysfs tree made by the test, the variables set before WebKit starts (and the
// user's kept), and what the main window asks of start-up when its page was never shown.
#include "api/window/renderer.h"
#include "api/window/window.h"
#include "app/globals.h"
#include "core/config/settings.h"
#include "support/fakes_window.h"
#include "support/native.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>

using json = nlohmann::json;
using testing_support::FakeWindow;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::Use;

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(RendererGuards, TheProprietaryNvidiaDriverIsFoundInSysfs) {
    namespace fs = std::filesystem;
    TempDir loaded;
    loaded.write("module/nvidia/version", "550.54.14\n");
    EXPECT_EQ(window::__nvidiaDriver(loaded.str()), "version 550.54.14");

    // A card that names the driver, before its module's folder says more.
    TempDir card;
    fs::create_directories(card.path() / "class/drm/card1/device");
    fs::create_directories(card.path() / "bus/pci/drivers/nvidia");
    fs::create_symlink("../../../../bus/pci/drivers/nvidia",
                       card.path() / "class/drm/card1/device/driver");
    EXPECT_EQ(window::__nvidiaDriver(card.str()), "");

    TempDir free;
    fs::create_directories(free.path() / "module/nouveau");
    fs::create_directories(free.path() / "class/drm/card0/device");
    fs::create_directories(free.path() / "bus/pci/drivers/nouveau");
    fs::create_symlink("../../../../bus/pci/drivers/nouveau",
                       free.path() / "class/drm/card0/device/driver");
    EXPECT_EQ(window::__nvidiaDriver(free.str()), std::nullopt);
    EXPECT_EQ(window::__nvidiaDriver(free.str() + "/nothing-here"), std::nullopt);
}

TEST(RendererGuards, TheGuardsAreSetUnlessTheUserSetThem) {
    TempDir sys;
    sys.write("module/nvidia/version", "535.183.01");
    TempDir none;
    struct Case {
        const char* name;
        const TempDir& root;
        std::optional<std::string> dmabuf;
        std::optional<std::string> wayland;
        std::optional<std::string> expectedDmabuf;
        std::optional<std::string> expectedSync;
    } cases[] = {
        {"NVIDIA on X11", sys, std::nullopt, std::nullopt, "1", std::nullopt},
        {"NVIDIA on Wayland", sys, std::nullopt, "wayland-0", "1", "1"},
        {"the user's own choice", sys, "0", std::nullopt, "0", std::nullopt},
        {"another driver", none, std::nullopt, "wayland-0", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv scoped;
        scoped.set("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf);
        scoped.set("WAYLAND_DISPLAY", c.wayland);
        scoped.set("__NV_DISABLE_EXPLICIT_SYNC", std::nullopt);
        window::applyRendererGuards(c.root.str());
        EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.expectedDmabuf) << c.name;
        EXPECT_EQ(env("__NV_DISABLE_EXPLICIT_SYNC"), c.expectedSync) << c.name;
    }
}

TEST(RendererGuards, EachStepIsTakenOnceInOrder) {
    ScopedEnv scoped;
    scoped.set("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
    scoped.set("WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt);
    ASSERT_NE(window::__nextRendererStep(), nullptr);
    EXPECT_STREQ(window::__nextRendererStep()->variable, "WEBKIT_DISABLE_DMABUF_RENDERER");
    // A variable set by anyone, to anything, is a step taken: the user's value stands.
    scoped.set("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
    EXPECT_STREQ(window::__nextRendererStep()->variable, "WEBKIT_DISABLE_COMPOSITING_MODE");
    scoped.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    EXPECT_EQ(window::__nextRendererStep(), nullptr);
}

class BlankMainWindow : public testing_support::RuntimeTest {
protected:
    ScopedEnv scoped;
    void SetUp() override {
        RuntimeTest::SetUp();
        scoped.set("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
        scoped.set("WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt);
    }
    // Window mode against the fake, whose page is reported never shown while its loop runs.
    bool openBlank(FakeWindow& fake) {
        start(R"({"defaultMode": "window", "modes": {"window": {"firstPaintTimeout": 7}}})");
        fake.whileRunning = [&fake] {
            ASSERT_TRUE(fake.slots.blank);
            fake.slots.blank("its web process ended (crashed) before the page was first drawn");
            // Reported once: the window is gone.
            fake.slots.blank("again");
        };
        return window::init(json{{"url", "http://127.0.0.1:1/"}, {"firstPaintTimeout", 7}},
                            settings::getGlobalVars);
    }
};

TEST_F(BlankMainWindow, ItsWindowClosesAndStartUpIsAskedToStartAgain) {
    Use<FakeWindow> fake;
    EXPECT_FALSE(openBlank(*fake));
    EXPECT_TRUE(fake->engine.watchFirstPaint);
    EXPECT_EQ(fake->engine.firstPaintTimeout, 7);
    EXPECT_EQ(fake->names().back(), "close");
    auto blank = window::blankWindow();
    ASSERT_TRUE(blank);
    ASSERT_NE(blank->step, nullptr);
    EXPECT_STREQ(blank->step->variable, "WEBKIT_DISABLE_DMABUF_RENDERER");
    EXPECT_EQ(blank->why, "The window's page was never shown: its web process ended (crashed) "
                          "before the page was first drawn");
    EXPECT_FALSE(window::exists());
}

TEST_F(BlankMainWindow, WithEveryStepTakenTheWindowModeFails) {
    scoped.set("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    scoped.set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    Use<FakeWindow> fake;
    EXPECT_FALSE(openBlank(*fake));
    auto blank = window::blankWindow();
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->step, nullptr);
    EXPECT_EQ(blank->why,
              "The window's page was never shown: its web process ended (crashed) "
              "before the page was first drawn, also with "
              "WEBKIT_DISABLE_DMABUF_RENDERER=1 and WEBKIT_DISABLE_COMPOSITING_MODE=1.");
}

} // namespace
