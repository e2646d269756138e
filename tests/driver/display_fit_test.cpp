// Displays the picture's layouts do not fit: the raw frame buffer is laid out
// for 480 x 640 pixels of 16 bits and the Game API screen for 240 x 320. Each
// is offered to the driver through routes of the test's own; the driver must
// refuse it with its message and never write a pixel into it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tvt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/display_geometry.h"
#include "driver/transfer_thread.h"
#include "tests/driver/card_fixture.h"

namespace {

constexpr USHORT kUntouched = 0x1234;

struct RawOffer {
    bool answered;  // the escape answers at all
    WORD bitsPerPixel;
    bool withPointer;
    int xStride, yStride, columns, rows;
};

struct GameApiOffer {
    DWORD width, height;
    LONG xPitch, yPitch, bitsPerPixel;
    bool withBuffer;
    bool indirect;
};

struct Display {
    const char* name;
    RawOffer raw;
    GameApiOffer gameApi;
    const char16_t* message;
    friend void PrintTo(const Display& d, std::ostream* out) { *out << d.name; }
};

constexpr const char16_t* kDoesNotFit = u"The display does not fit the TV picture!";
constexpr const char16_t* kIndirect = u"This is a WM2003SE machine but direct video buffer is not available!";

constexpr RawOffer kNoEscape = {false, 16, true, 2, 960, 480, 640};
constexpr GameApiOffer kGameApiTooShort = {240, 160, 2, 480, 16, true, false};

// What the routes hand out: one buffer per route, each of the size its offer
// claims, filled with kUntouched.
struct Offered {
    Display display;
    std::vector<USHORT> rawPixels;
    std::vector<USHORT> gameApiPixels;
    int gameApiCloses = 0;
};
Offered offered;

int QueryRaw(RawFrameBufferInfo* info) {
    const RawOffer& raw = offered.display.raw;
    if (!raw.answered) return 0;
    *info = RawFrameBufferInfo{FORMAT_565, raw.bitsPerPixel, raw.withPointer ? offered.rawPixels.data() : nullptr,
                               raw.xStride, raw.yStride, raw.columns, raw.rows};
    return 1;
}
void OpenGameApi() {}
GXDisplayProperties GameApiProperties() {
    const GameApiOffer& g = offered.display.gameApi;
    return GXDisplayProperties{g.width, g.height, g.xPitch, g.yPitch, g.bitsPerPixel, 0};
}
void* BeginDraw() { return offered.display.gameApi.withBuffer ? offered.gameApiPixels.data() : nullptr; }
bool BufferIsIndirect() { return offered.display.gameApi.indirect; }
void CloseGameApi() { ++offered.gameApiCloses; }

const DisplayRoutes kOfferedRoutes = {QueryRaw, OpenGameApi, GameApiProperties, BeginDraw, BufferIsIndirect,
                                      CloseGameApi};

class DisplayThatDoesNotFit : public CardFixture, public ::testing::WithParamInterface<Display> {
protected:
    void SetUp() override {
        CardFixture::SetUp();
        hh.AnswerMessageBoxes(IDOK);
        const Display& d = GetParam();
        offered = Offered{d, {}, {}, 0};
        offered.rawPixels.assign(static_cast<std::size_t>(std::max(d.raw.columns, 1) * std::max(d.raw.rows, 1)),
                                 kUntouched);
        offered.gameApiPixels.assign(static_cast<std::size_t>(std::max<DWORD>(d.gameApi.width, 1) *
                                                              std::max<DWORD>(d.gameApi.height, 1)),
                                     kUntouched);
        hh.Run([] {
            DisplayGeometryLoad();
            TransferThreadLoad();
        });
    }
    void TearDown() override {
        hh.Run([] {
            TransferThreadUnload();
            DisplayGeometryUnload();
        });
        CardFixture::TearDown();
    }
    static bool Untouched(const std::vector<USHORT>& pixels) {
        return std::all_of(pixels.begin(), pixels.end(), [](USHORT p) { return p == kUntouched; });
    }
};

TEST_P(DisplayThatDoesNotFit, IsRefusedWithItsMessageAndNoPixelIsWritten) {
    bool acquired = true;
    hh.Run([&] {
        acquired = AcquireDisplaySurfaceFrom(&kOfferedRoutes);
        // Viewing carries on as far as it can: a mode, capture and whole
        // copy passes over what the driver holds.
        ApplyDisplayMode(0);
        EnableCapture(true);
        RunTransferPass();
        RunTransferPass();
        ApplyDisplayMode(DM_LANDSCAPE);
        RunTransferPass();
        RunTransferPass();
    });
    EXPECT_FALSE(acquired);
    EXPECT_EQ(Surface.kind, SURFACE_NONE);
    std::vector<handheld::MessageBoxRecord> boxes = hh.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Carvex driver");
    EXPECT_EQ(boxes[0].text, GetParam().message);
    EXPECT_TRUE(Untouched(offered.rawPixels)) << "a pixel was written into the raw frame buffer";
    EXPECT_TRUE(Untouched(offered.gameApiPixels)) << "a pixel was written into the Game API buffer";
    // The Game API was opened on the way and is closed again, once.
    hh.Run([] {
        ReleaseDisplaySurface();
        ReleaseDisplaySurface();
    });
    EXPECT_EQ(offered.gameApiCloses, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, DisplayThatDoesNotFit,
    ::testing::Values(
        // A raw buffer that does not fit sends the driver to the Game API,
        // which here does not fit either.
        Display{"RawHalfAsWide", {true, 16, true, 2, 480, 240, 640}, kGameApiTooShort, kDoesNotFit},
        Display{"RawOneColumnShort", {true, 16, true, 2, 958, 479, 640}, kGameApiTooShort, kDoesNotFit},
        Display{"RawHalfAsTall", {true, 16, true, 2, 960, 480, 320}, kGameApiTooShort, kDoesNotFit},
        Display{"RawEightBitsPerPixel", {true, 8, true, 1, 480, 480, 640}, kGameApiTooShort, kDoesNotFit},
        Display{"RawWithoutAFramePointer", {true, 16, false, 2, 960, 480, 640}, kGameApiTooShort, kDoesNotFit},
        Display{"RawWithoutAnXStride", {true, 16, true, 0, 960, 480, 640}, kGameApiTooShort, kDoesNotFit},
        Display{"RawWithoutAYStride", {true, 16, true, 2, 0, 480, 640}, kGameApiTooShort, kDoesNotFit},
        // No raw escape: the Game API screen alone.
        Display{"GameApiHalfAsWide", kNoEscape, {120, 320, 2, 240, 16, true, false}, kDoesNotFit},
        Display{"GameApiOneRowShort", kNoEscape, {240, 319, 2, 480, 16, true, false}, kDoesNotFit},
        Display{"GameApiEightBitsPerPixel", kNoEscape, {240, 320, 1, 240, 8, true, false}, kDoesNotFit},
        Display{"GameApiWithoutAnXPitch", kNoEscape, {240, 320, 0, 480, 16, true, false}, kDoesNotFit},
        Display{"GameApiWithoutAYPitch", kNoEscape, {240, 320, 2, 0, 16, true, false}, kDoesNotFit},
        Display{"GameApiWithoutABuffer", kNoEscape, {240, 320, 2, 480, 16, false, false}, kDoesNotFit},
        // A buffer of the right size that is not display memory itself.
        Display{"GameApiBufferNotDisplayMemory", kNoEscape, {240, 320, 2, 480, 16, true, true}, kIndirect}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
