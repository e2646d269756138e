// The two routes to display memory on each device profile: the raw
// frame-buffer escape and the Game API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gx.h>
#include <rawframebuffer.h>

#include <string>

#include "handheld/handheld.h"

namespace {

using handheld::DisplayProfile;

// What one device profile is expected to answer. `escape_result` is ExtEscape's return value, 0
// where the profile does not offer the escape; `game_api_direct` tells whether GXBeginDraw hands
// out display memory itself.
struct RouteCase {
    const char* name;
    DisplayProfile profile;
    int escape_result;
    bool game_api_direct;
    friend void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }
};

class DisplayRouteTest : public ::testing::TestWithParam<RouteCase> {
protected:
    handheld::Options Profile() const {
        handheld::Options options;
        options.display = GetParam().profile;
        return options;
    }
};

TEST_P(DisplayRouteTest, TheEscapeAnswersOnlyOnVgaAndTheGameApiIsDirectOnlyOnQvga) {
    handheld::Handheld hh(Profile());
    // Taken before the run and used on both sides of it: inside to compare addresses, afterwards
    // for the screen's size.
    handheld::DisplayMemory memory = hh.Display();
    // An ASSERT that fails in here leaves the lambda only; the pixel check after the run is still
    // made.
    hh.Run([&] {
        HDC screen = GetDC(nullptr);
        ASSERT_NE(screen, nullptr);
        RawFrameBufferInfo info{};
        int escape = ExtEscape(screen, GETRAWFRAMEBUFFER, 0, nullptr, sizeof info, reinterpret_cast<LPSTR>(&info));
        ReleaseDC(nullptr, screen);
        EXPECT_EQ(escape, GetParam().escape_result);
        // Where the escape is not offered there is no answer in `info` to compare. The row stride
        // is in bytes: 480 pixels of 2 bytes are 960.
        if (escape > 0) {
            EXPECT_EQ(info.pFramePointer, memory.pixels);
            EXPECT_EQ(info.cxStride, 2);
            EXPECT_EQ(info.cyStride, 960);
            EXPECT_EQ(info.cxPixels, 480);
            EXPECT_EQ(info.cyPixels, 640);
            EXPECT_EQ(info.wBPP, 16);
            EXPECT_EQ(info.wFormat, FORMAT_565);
        }
        GXGetDefaultKeys(GX_NORMALKEYS);
        EXPECT_EQ(GXOpenInput(), 1);
        EXPECT_EQ(GXOpenDisplay(nullptr, GX_FULLSCREEN), 1);
        GXDisplayProperties properties = GXGetDisplayProperties();
        // The Game API shows programs 240 by 320 on all three profiles, even where the screen is
        // 480 by 640. The row pitch follows from that: 240 pixels of 2 bytes are 480.
        EXPECT_EQ(properties.cxWidth, 240u);
        EXPECT_EQ(properties.cyHeight, 320u);
        EXPECT_EQ(properties.cbxPitch, 2);
        EXPECT_EQ(properties.cbyPitch, 480);
        EXPECT_EQ(properties.cBPP, 16);
        auto* buffer = static_cast<USHORT*>(GXBeginDraw());
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer == memory.pixels, GetParam().game_api_direct);
        EXPECT_EQ(GXIsDisplayDRAMBuffer() != FALSE, !GetParam().game_api_direct);
        // Rows are 240 pixels apart, so the index is 76799, the last of 240 * 320 = 76800. A wrong
        // size or pitch on the way to the screen would miss the corner checked after the run.
        buffer[319 * 240 + 239] = 0xABCD;  // the last program pixel
        EXPECT_EQ(GXEndDraw(), 1);
        EXPECT_EQ(GXCloseDisplay(), 1);
        EXPECT_EQ(GXCloseInput(), 1);
        EXPECT_EQ(GXCloseInput(), 0);  // nothing left to close
    });
    // Whatever the route, the pixel reached the screen (doubled on vga).
    EXPECT_EQ(hh.PixelAt(memory.width - 1, memory.height - 1), 0xABCD);
}

// QvgaIndirect offers neither route: the escape returns 0 and drawing goes through a separate
// buffer.
INSTANTIATE_TEST_SUITE_P(Profiles, DisplayRouteTest,
                         ::testing::Values(RouteCase{"Qvga", DisplayProfile::kQvga, 0, true},
                                           RouteCase{"Vga", DisplayProfile::kVga, 1, false},
                                           RouteCase{"QvgaIndirect", DisplayProfile::kQvgaIndirect, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two kinds of refusal are kept apart: a negative result for a known escape that cannot be carried
// out, and 0 for an escape the device does not know.
TEST(DisplayRoute, TheEscapeRefusesAShortOutputAndAnUnknownDc) {
    handheld::Options options;
    options.display = DisplayProfile::kVga;
    handheld::Handheld hh(options);
    hh.Run([] {
        HDC screen = GetDC(nullptr);
        // Eight bytes cannot hold a RawFrameBufferInfo, whose four int fields alone take sixteen.
        char small[8] = {};
        EXPECT_LT(ExtEscape(screen, GETRAWFRAMEBUFFER, 0, nullptr, sizeof small, small), 0);
        EXPECT_EQ(ExtEscape(screen, 0x1234, 0, nullptr, sizeof small, small), 0);
        ReleaseDC(nullptr, screen);
        // The output is full size this time, so the handle is the one thing left to refuse.
        RawFrameBufferInfo info{};
        EXPECT_LT(ExtEscape(reinterpret_cast<HDC>(0x4321), GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                            reinterpret_cast<LPSTR>(&info)),
                  0);
    });
}

}  // namespace
