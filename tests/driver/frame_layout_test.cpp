// Frames land where the layout says, on both surfaces in every mode: a copy
// pass of a real captured frame, checked pixel by pixel against the layout's
// own formulas, with nothing written outside the picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tvt.h>

#include <string>
#include <vector>

#include "driver/decoder.h"
#include "driver/display_geometry.h"
#include "driver/transfer_thread.h"
#include "tests/driver/card_fixture.h"

namespace {

constexpr USHORT kUnwritten = 0x0BAD;

struct FrameLayoutCase {
    bool raw;
    BYTE mode;
};

std::string Name(const ::testing::TestParamInfo<FrameLayoutCase>& info) {
    return std::string(info.param.raw ? "Raw" : "GameApi") + "Mode" + std::to_string(info.param.mode);
}

class FrameLayout : public CardFixture, public ::testing::WithParamInterface<FrameLayoutCase> {
protected:
    void SetUp() override {
        CardFixture::SetUp();
        card.trace().SetKinds(card::Trace::Kinds::None());
        // A table that gives every sample its own word: where a word lands
        // tells which sample it was.
        std::vector<std::uint16_t> table(card::Flash::kWords);
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i * 40503u);
        card.flash().SetWords(table);
    }
};

TEST_P(FrameLayout, EveryPixelOfTheFrameLandsAtItsPlaceAndNowhereElse) {
    const bool raw = GetParam().raw;
    const BYTE mode = GetParam().mode;
    const int width = raw ? 480 : 240;
    const int height = raw ? 640 : 320;
    std::vector<USHORT> screen(static_cast<std::size_t>(width) * height, kUnwritten);
    int columns = 0, rows = 0;
    hh.Run([&] {
        DisplayGeometryLoad();
        TransferThreadLoad();
        if (raw) {
            Surface.kind = SURFACE_RAW_FRAME_BUFFER;
            Surface.raw = {1, 16, screen.data(), 2, 2 * width, width, height};
        } else {
            Surface.kind = SURFACE_GAME_API;
            Surface.gameApi = {static_cast<DWORD>(width), static_cast<DWORD>(height), 2, 2 * width, 16, 0};
        }
        Surface.baseAddress = screen.data();
        ApplyDisplayMode(mode);
        columns = Geometry.sourceColumns;
        rows = Geometry.sourceRows;
        DecoderProgram50Hz(static_cast<USHORT>(columns), static_cast<USHORT>(rows));
        TunerTune(8, 0);
        EnableCapture(1);
        RunTransferPass();  // arms: the next field is captured
    });
    hh.RunFor(handheld::Milliseconds(20));
    ASSERT_EQ(card.frames_captured(), 1u);
    std::vector<std::uint16_t> frame = card.frame_memory();
    hh.Run([] {
        RunTransferPass();  // copies
        EnableCapture(0);
        TransferThreadUnload();
        DisplayGeometryUnload();
    });
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(columns) * rows);

    // The layout: copies and start pixel by surface and scale; portrait rows
    // run down, landscape source pixels run up from the start pixel.
    bool landscape = mode & DM_LANDSCAPE;
    bool doubled = raw && !(mode & DM_NATIVE_SIZE);
    int m = (doubled ? 2 : 1) * ((mode & DM_HALF_COLUMNS) ? 2 : 1);
    int n = (doubled ? 2 : 1) * ((mode & DM_HALF_ROWS) ? 2 : 1);
    int x0 = raw && !doubled ? 120 : 0;
    int y0 = !raw ? (landscape ? 319 : 29) : doubled ? (landscape ? 639 : 59) : (landscape ? 480 : 149);
    std::vector<USHORT> expected(screen.size(), kUnwritten);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            for (int a = 0; a < m; ++a) {
                for (int b = 0; b < n; ++b) {
                    int x = landscape ? x0 + i * n + b : x0 + j * m + a;
                    int y = landscape ? y0 - (j * m + a) : y0 + i * n + b;
                    ASSERT_TRUE(x >= 0 && x < width && y >= 0 && y < height) << x << "," << y;
                    expected[static_cast<std::size_t>(y) * width + x] = frame[static_cast<std::size_t>(i) * columns + j];
                }
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::size_t at = static_cast<std::size_t>(y) * width + x;
            ASSERT_EQ(screen[at], expected[at]) << "pixel " << x << "," << y;
        }
    }
}

std::vector<FrameLayoutCase> AllLayouts() {
    std::vector<FrameLayoutCase> cases;
    for (bool raw : {false, true}) {
        for (int mode = 0; mode < 16; ++mode) cases.push_back({raw, static_cast<BYTE>(mode)});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothSurfacesEveryMode, FrameLayout, ::testing::ValuesIn(AllLayouts()), Name);

}  // namespace
