// The clipboard on a real display, with xclip as the other program: what the runtime writes
// xclip reads, and what xclip writes the runtime reads (text, HTML, PNG images), and clearing.
#include "core/text/base64.h"
#include "desktop_app.h"
#include "images.h"
#include "kit/kit.h"
#include "support/desktop_session.h"

#include <gtest/gtest.h>

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::DesktopApp;
using testing_support::DesktopSession;
using testing_support::runProgram;
using testing_support::waitUntil;

namespace {

class DesktopClipboard : public ::testing::Test {
protected:
    DesktopSession desktop;

    // What xclip reads from the clipboard as `target`; nothing when it cannot.
    std::optional<std::string> xclipRead(const std::string& target) {
        auto read =
            runProgram({"xclip", "-selection", "clipboard", "-o", "-t", target}, desktop.env());
        if (read.status != 0) {
            return std::nullopt;
        }
        return read.out;
    }

    // xclip offering `content` as `target` until another program takes the clipboard.
    std::unique_ptr<ChildProcess> xclipOffer(const std::string& target,
                                             const std::string& content) {
        std::string file = desktop.dir().write("offered-" + std::to_string(++offers_), content);
        return std::make_unique<ChildProcess>(std::vector<std::string>{"xclip", "-quiet",
                                                                       "-selection", "clipboard",
                                                                       "-t", target, "-i", file},
                                              desktop.env());
    }

private:
    int offers_ = 0;
};

TEST_F(DesktopClipboard, TextAndHtmlTravelBothWays) {
    DesktopApp app(desktop.env());
    const std::string text = "Grüße, 世界 ✓ — \"quoted\"\nsecond line";
    EXPECT_EQ(app.call("clipboard.writeText", {{"data", text}}), kit::success());
    EXPECT_EQ(xclipRead("UTF8_STRING"), text);
    EXPECT_EQ(app.call("clipboard.getFormat"), kit::success("text"));

    const std::string html = "<p>Grüße <b>bold</b> &amp; <i>more</i></p>";
    EXPECT_EQ(app.call("clipboard.writeHTML", {{"data", html}}), kit::success());
    EXPECT_EQ(xclipRead("text/html"), html);
    EXPECT_EQ(app.call("clipboard.getFormat"), kit::success("html"));
    EXPECT_EQ(app.call("clipboard.readHTML"), kit::success(html));
    EXPECT_EQ(app.call("clipboard.readText"), kit::success(""));

    auto offered = xclipOffer("UTF8_STRING", "from xclip: naïve café");
    ASSERT_TRUE(waitUntil(
        [&] { return app.call("clipboard.readText") == kit::success("from xclip: naïve café"); }));
    EXPECT_EQ(app.call("clipboard.getFormat"), kit::success("text"));
    EXPECT_EQ(app.call("clipboard.readHTML"), kit::success(""));
    EXPECT_EQ(app.call("clipboard.readImage"), kit::success(nullptr));

    auto offeredHtml = xclipOffer("text/html", "<ul><li>één</li></ul>");
    ASSERT_TRUE(waitUntil(
        [&] { return app.call("clipboard.readHTML") == kit::success("<ul><li>één</li></ul>"); }));
    EXPECT_EQ(app.call("clipboard.getFormat"), kit::success("html"));

    // Clearing also empties a clipboard that another program holds.
    EXPECT_EQ(app.call("clipboard.clear"), kit::successMessage("Clipboard cleared"));
    EXPECT_EQ(app.call("clipboard.getFormat"), kit::success("unknown"));
    EXPECT_EQ(xclipRead("UTF8_STRING"), std::nullopt);
    EXPECT_EQ(xclipRead("text/html"), std::nullopt);
}

TEST_F(DesktopClipboard, ImagesTravelAsPngBothWays) {
    DesktopApp app(desktop.env());
    // Four pixels of every kind: opaque, half transparent, fully transparent.
    testing_support::Pixels pixels{2,
                                   2,
                                   {'\xff', 0, 0, '\xff', 0, '\x80', 0, '\x80', 0, 0, '\xff', 0,
                                    '\x10', '\x20', '\x30', '\xff'}};
    json request = {{"width", 2},
                    {"height", 2},
                    {"bpp", 32},
                    {"bpr", 8},
                    {"redMask", 0xff},
                    {"greenMask", 0xff00},
                    {"blueMask", 0xff0000},
                    {"alphaMask", 0xff000000u},
                    {"redShift", 0},
                    {"greenShift", 8},
                    {"blueShift", 16},
                    {"alphaShift", 24},
                    {"data", base64::to_base64(pixels.rgba)}};
    EXPECT_EQ(app.call("clipboard.writeImage", request),
              kit::successMessage("Image wrote to the system clipboard"));
    EXPECT_EQ(app.call("clipboard.getFormat"), kit::success("image"));
    auto png = xclipRead("image/png");
    ASSERT_TRUE(png);
    auto decoded = testing_support::decodeImage(*png);
    ASSERT_TRUE(decoded);
    // Fully transparent pixels keep no colour in PNG; compare what shows.
    EXPECT_EQ(decoded->width, 2u);
    EXPECT_EQ(decoded->height, 2u);
    EXPECT_EQ(decoded->rgba.substr(0, 8), pixels.rgba.substr(0, 8));
    EXPECT_EQ(decoded->rgba[11], 0) << "the transparent pixel stays transparent";
    EXPECT_EQ(decoded->rgba.substr(12), pixels.rgba.substr(12));

    testing_support::Pixels other{3,
                                  1,
                                  {'\x01', '\x02', '\x03', '\xff', '\x40', '\x50', '\x60', '\x70',
                                   '\xfe', '\xfd', '\xfc', '\xfb'}};
    auto offered = xclipOffer("image/png", testing_support::encodePng(other));
    json image;
    ASSERT_TRUE(waitUntil([&] {
        image = app.call("clipboard.readImage")["returnValue"];
        return image.is_object() && image["width"] == 3;
    })) << image;
    EXPECT_EQ(image["width"], 3);
    EXPECT_EQ(image["height"], 1);
    EXPECT_EQ(image["bpp"], 32);
    EXPECT_EQ(image["bpr"], 12);
    EXPECT_EQ(base64::from_base64(image["data"]), other.rgba);
}

} // namespace
