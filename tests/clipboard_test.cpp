// The clipboard methods with the clipboard replaced by one in memory: formats, text, HTML, the
// image description in both directions, and the errors of bad images and a missing clipboard.
#include "api/clipboard/clipboard.h"
#include "core/errors.h"
#include "core/text/base64.h"
#include "kit/kit.h"
#include "support/fakes_desktop.h"
#include "support/native.h"

using json = nlohmann::json;
using testing_support::callNative;
using testing_support::errorReply;
using testing_support::FakeClipboard;
using testing_support::Use;

namespace {

class Clipboard : public testing_support::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        start(R"({"defaultMode": "cloud", "enableNativeAPI": true})");
    }
};

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) {
        out += static_cast<char>(value);
    }
    return out;
}

// An image request: the description of `layout` with `pixels` as its data.
json imageRequest(json layout, const std::string& pixels) {
    layout["data"] = base64::to_base64(pixels);
    return layout;
}

const json kRgba32 = {{"width", 2},
                      {"height", 1},
                      {"bpp", 32},
                      {"bpr", 8},
                      {"redMask", 0xff},
                      {"greenMask", 0xff00},
                      {"blueMask", 0xff0000},
                      {"alphaMask", 0xff000000u},
                      {"redShift", 0},
                      {"greenShift", 8},
                      {"blueShift", 16},
                      {"alphaShift", 24}};

TEST_F(Clipboard, TextAndHtmlAreReadBackAndTheFormatFollowsTheContent) {
    Use<FakeClipboard> board;
    EXPECT_EQ(callNative("clipboard.getFormat"), kit::success("unknown"));
    EXPECT_EQ(callNative("clipboard.readText"), kit::success(""));
    EXPECT_EQ(callNative("clipboard.readImage"), kit::success(nullptr));

    EXPECT_EQ(callNative("clipboard.writeText", {{"data", "Grüße, 世界"}}), kit::success());
    EXPECT_EQ(callNative("clipboard.getFormat"), kit::success("text"));
    EXPECT_EQ(callNative("clipboard.readText"), kit::success("Grüße, 世界"));
    EXPECT_EQ(callNative("clipboard.readHTML"), kit::success(""));
    EXPECT_EQ(callNative("clipboard.readImage"), kit::success(nullptr));

    EXPECT_EQ(callNative("clipboard.writeHTML", {{"data", "<p>Hi <b>there</b></p>"}}),
              kit::success());
    EXPECT_EQ(callNative("clipboard.getFormat"), kit::success("html"));
    EXPECT_EQ(callNative("clipboard.readHTML"), kit::success("<p>Hi <b>there</b></p>"));
    EXPECT_EQ(callNative("clipboard.readText"), kit::success(""));

    // HTML and text together count as HTML, an image with text as an image.
    board->text = "plain";
    EXPECT_EQ(callNative("clipboard.getFormat"), kit::success("html"));
    board->image = clipboard::Image{1, 1, bytes({1, 2, 3, 4})};
    EXPECT_EQ(callNative("clipboard.getFormat"), kit::success("image"));

    // HTML from another program ends at its first NUL byte.
    board->html = std::string("<i>a</i>\0junk", 13);
    EXPECT_EQ(callNative("clipboard.readHTML"), kit::success("<i>a</i>"));

    EXPECT_EQ(callNative("clipboard.clear"), kit::successMessage("Clipboard cleared"));
    EXPECT_EQ(callNative("clipboard.getFormat"), kit::success("unknown"));
    for (const auto& call : board->calls()) {
        EXPECT_TRUE(call.onMainThread) << call.call;
    }
}

TEST_F(Clipboard, ImagesOfEveryPixelLayoutArriveAsRgba) {
    struct Case {
        const char* name;
        json layout;
        std::string pixels;
        std::string rgba;
    } cases[] = {
        {"RGBA, 32 bits", kRgba32, bytes({1, 2, 3, 4, 5, 6, 7, 8}),
         bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"BGRA, 32 bits",
         {{"width", 2},
          {"height", 1},
          {"bpp", 32},
          {"bpr", 8},
          {"redMask", 0xff0000},
          {"greenMask", 0xff00},
          {"blueMask", 0xff},
          {"alphaMask", 0xff000000u},
          {"redShift", 16},
          {"greenShift", 8},
          {"blueShift", 0},
          {"alphaShift", 24}},
         bytes({1, 2, 3, 4, 5, 6, 7, 8}),
         bytes({3, 2, 1, 4, 7, 6, 5, 8})},
        // No alpha channel: opaque. Rows padded to 4 bytes; the padding is skipped.
        {"RGB, 24 bits, padded rows",
         {{"width", 1},
          {"height", 2},
          {"bpp", 24},
          {"bpr", 4},
          {"redMask", 0xff},
          {"greenMask", 0xff00},
          {"blueMask", 0xff0000},
          {"alphaMask", 0},
          {"redShift", 0},
          {"greenShift", 8},
          {"blueShift", 16},
          {"alphaShift", 0}},
         bytes({10, 20, 30, 99, 40, 50, 60, 99}),
         bytes({10, 20, 30, 255, 40, 50, 60, 255})},
        // 5-6-5 bits: full channels become 255, and the data may be longer than needed.
        {"RGB, 16 bits",
         {{"width", 2},
          {"height", 1},
          {"bpp", 16},
          {"bpr", 4},
          {"redMask", 0xf800},
          {"greenMask", 0x07e0},
          {"blueMask", 0x001f},
          {"alphaMask", 0},
          {"redShift", 11},
          {"greenShift", 5},
          {"blueShift", 0},
          {"alphaShift", 0}},
         bytes({0x00, 0xf8, 0x1f, 0x00, 0xff}),
         bytes({255, 0, 0, 255, 0, 0, 255, 255})},
    };
    for (const auto& c : cases) {
        Use<FakeClipboard> board;
        EXPECT_EQ(callNative("clipboard.writeImage", imageRequest(c.layout, c.pixels)),
                  kit::successMessage("Image wrote to the system clipboard"))
            << c.name;
        ASSERT_TRUE(board->image) << c.name;
        EXPECT_EQ(board->image->width, c.layout["width"]) << c.name;
        EXPECT_EQ(board->image->height, c.layout["height"]) << c.name;
        EXPECT_EQ(board->image->rgba, c.rgba) << c.name;
        EXPECT_EQ(callNative("clipboard.getFormat"), kit::success("image"));
    }
}

TEST_F(Clipboard, AnImageIsReadAsItsDescriptionWithBase64Pixels) {
    Use<FakeClipboard> board;
    board->image = clipboard::Image{2, 1, bytes({1, 2, 3, 4, 250, 251, 252, 253})};
    board->text = "also text";
    json expected = kRgba32;
    expected["data"] = base64::to_base64(board->image->rgba);
    json read = callNative("clipboard.readImage");
    EXPECT_EQ(read, kit::success(expected));
    // What was read can be written back unchanged.
    EXPECT_EQ(callNative("clipboard.writeImage", read["returnValue"])["success"], true);
    EXPECT_EQ(board->image->rgba, bytes({1, 2, 3, 4, 250, 251, 252, 253}));
    EXPECT_FALSE(board->text) << "an image replaces the whole content";
}

TEST_F(Clipboard, BadImagesAreRefusedWithTheReason) {
    Use<FakeClipboard> board;
    auto with = [](json changes, std::string pixels = bytes({1, 2, 3, 4, 5, 6, 7, 8})) {
        json request = imageRequest(kRgba32, pixels);
        if (changes.is_object()) {
            request.update(changes);
        }
        return request;
    };
    auto invalid = [](const std::string& problem) {
        return errorReply(errors::CE_CB_INVIMGA, problem);
    };
    json withoutAlphaMask = with({});
    withoutAlphaMask.erase("alphaMask");
    json withoutDataAndAlphaMask = withoutAlphaMask;
    withoutDataAndAlphaMask.erase("data");
    struct Case {
        json data;
        json expected;
    } cases[] = {
        {withoutAlphaMask, errorReply(errors::CE_RT_NATRTER, "alphaMask")},
        {withoutDataAndAlphaMask, errorReply(errors::CE_RT_NATRTER, "data")},
        {with({{"width", 0}, {"height", 0}, {"bpr", 0}}),
         invalid("an image of 0 × 0 pixels has no pixels")},
        {with({{"height", 0}}), invalid("an image of 2 × 0 pixels has no pixels")},
        {with({{"width", 20000}, {"height", 20000}, {"bpr", 80000}}),
         invalid("data holds 8 bytes, fewer than the 20000 × 20000 pixels need")},
        {with({{"width", 1ULL << 63}}),
         invalid("bpr 8 is less than a row of 9223372036854775808 pixels of 32 bits")},
        {with({{"height", 0xffffffffffffffffULL}}),
         invalid("data holds 8 bytes, fewer than the 2 × 18446744073709551615 pixels need")},
        {with({{"bpp", 12}}), invalid("bpp must be a multiple of 8 from 8 to 64, not 12")},
        {with({{"bpp", 0}}), invalid("bpp must be a multiple of 8 from 8 to 64, not 0")},
        {with({{"bpr", 7}}), invalid("bpr 7 is less than a row of 2 pixels of 32 bits")},
        {with({}, bytes({1, 2, 3})),
         invalid("data holds 3 bytes, fewer than the 2 × 1 pixels need")},
        {with({}, ""), invalid("data holds 0 bytes, fewer than the 2 × 1 pixels need")},
        {with({{"data", "not base64!"}}),
         invalid("data holds 0 bytes, fewer than the 2 × 1 pixels need")},
        {with({{"redMask", 0xf0f}}),
         invalid("the masks and shifts do not describe the channels of a 32-bit pixel")},
        {with({{"greenShift", 64}}),
         invalid("the masks and shifts do not describe the channels of a 32-bit pixel")},
        {with({{"blueMask", 0xff00000000ULL}, {"blueShift", 32}}),
         invalid("the masks and shifts do not describe the channels of a 32-bit pixel")},
        {with({{"width", -1}}), errorReply(errors::CE_RT_NATRTER)},
        {with({{"width", 1.5}}), errorReply(errors::CE_RT_NATRTER)},
        {with({{"data", 5}}), errorReply(errors::CE_RT_NATRTER)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callNative("clipboard.writeImage", c.data), c.expected) << c.data.dump();
    }
    EXPECT_FALSE(board->image) << "nothing reached the clipboard";
    EXPECT_EQ(callNative("clipboard.writeText", nullptr),
              errorReply(errors::CE_RT_NATRTER, "data"));
    EXPECT_EQ(callNative("clipboard.writeHTML", {{"data", 1}}), errorReply(errors::CE_RT_NATRTER));
}

TEST_F(Clipboard, WithoutAClipboardEveryMethodSaysSo) {
    json missing = errorReply(errors::CE_CB_UNLTOAC, "no display is available");
    EXPECT_EQ(missing["error"]["message"],
              "Unable to access the clipboard: no display is available");
    struct Call {
        const char* method;
        json data;
    } calls[] = {
        {"clipboard.getFormat", nullptr},
        {"clipboard.readText", nullptr},
        {"clipboard.readHTML", nullptr},
        {"clipboard.readImage", nullptr},
        {"clipboard.writeText", {{"data", "x"}}},
        {"clipboard.writeHTML", {{"data", "<b>x</b>"}}},
        {"clipboard.writeImage", imageRequest(kRgba32, bytes({1, 2, 3, 4, 5, 6, 7, 8}))},
        {"clipboard.clear", nullptr},
    };
    // The build for servers, then a desktop without a display.
    for (const auto& call : calls) {
        EXPECT_EQ(callNative(call.method, call.data), missing) << call.method;
    }
    Use<FakeClipboard> board;
    board->reachable = false;
    for (const auto& call : calls) {
        EXPECT_EQ(callNative(call.method, call.data), missing) << call.method;
    }
    board->reachable = true;
    board->refuses = true;
    json kept = errorReply(errors::CE_CB_UNLTOAC, "another program keeps the clipboard");
    for (const auto& call : calls) {
        if (std::string(call.method).find("write") != std::string::npos ||
            std::string(call.method) == "clipboard.clear") {
            EXPECT_EQ(callNative(call.method, call.data), kept) << call.method;
        }
    }
}

} // namespace
