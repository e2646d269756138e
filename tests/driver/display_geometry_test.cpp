// How a display mode lays the picture out on each kind of surface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tvt.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/display_geometry.h"
#include "handheld/handheld.h"

namespace {

// A surface over a host buffer of the given screen, 16-bit pixels row by row.
struct Screen {
    int width;
    int height;
    // Holds width * height pixels with no gap between rows, as the strides set below are exactly
    // two bytes per pixel of width. The surface only points into this vector, so it has to outlive
    // each use of the geometry on it.
    std::vector<USHORT> pixels;
};

// Surface and Geometry are globals of the driver, not members. A test fills Surface by hand, which
// computes nothing by itself; a display mode then has to be applied before Geometry describes that
// surface.
class GeometryTest : public ::testing::Test {
protected:
    void SetUp() override { hh.Run([] { DisplayGeometryLoad(); }); }
    void TearDown() override { hh.Run([] { DisplayGeometryUnload(); }); }

    void UseGameApi(Screen& screen) {
        Surface.kind = SURFACE_GAME_API;
        // Pitches are in bytes: 2 from pixel to pixel, and 2 * 240 = 480 from row to row on the
        // usual screen.
        Surface.gameApi = {static_cast<DWORD>(screen.width), static_cast<DWORD>(screen.height), 2,
                           2 * screen.width, 16, 0};
        Surface.baseAddress = screen.pixels.data();
    }
    void UseRaw(Screen& screen) {
        Surface.kind = SURFACE_RAW_FRAME_BUFFER;
        Surface.raw = {0, 16, screen.pixels.data(), 2, 2 * screen.width, screen.width, screen.height};
        Surface.baseAddress = screen.pixels.data();
    }
    // Returns a copy, so an earlier result stays comparable after another mode has overwritten
    // Geometry.
    FrameGeometry Apply(BYTE mode) {
        hh.Run([mode] { ApplyDisplayMode(mode); });
        return Geometry;
    }

    handheld::Handheld hh;
};

TEST_F(GeometryTest, EveryFieldIsZeroBeforeTheFirstMode) {
    FrameGeometry zero{};
    EXPECT_EQ(std::memcmp(&Geometry, &zero, sizeof zero), 0);
}

TEST_F(GeometryTest, Mode0OnTheGameApiSurface) {
    Screen screen{240, 320, std::vector<USHORT>(240 * 320)};
    UseGameApi(screen);
    FrameGeometry g = Apply(0);
    // 29 rows of 480 bytes: the picture starts at the left edge of screen row 29.
    EXPECT_EQ(g.startOffset, 13920);
    EXPECT_EQ(g.pixelStep, 2);
    EXPECT_EQ(g.rowStep, 480);
    EXPECT_EQ(g.rowAdvance, 480);
    EXPECT_EQ(g.sourceColumns, 240);
    EXPECT_EQ(g.sourceRows, 180);
    EXPECT_EQ(g.columnCopies, 1);
    EXPECT_EQ(g.rowCopies, 1);
}

TEST_F(GeometryTest, Mode8OnTheGameApiSurfaceRunsSourcePixelsUpTheScreen) {
    Screen screen{240, 320, std::vector<USHORT>(240 * 320)};
    UseGameApi(screen);
    FrameGeometry g = Apply(DM_LANDSCAPE);
    // 319 * 480, the first pixel of the bottom row. Each source pixel then moves one row up (-480)
    // and each source row one pixel right (+2), so 320 columns fill the height and 240 rows the
    // width.
    EXPECT_EQ(g.startOffset, 153120);
    EXPECT_EQ(g.pixelStep, -480);
    EXPECT_EQ(g.rowStep, 2);
    EXPECT_EQ(g.sourceColumns, 320);
    EXPECT_EQ(g.sourceRows, 240);
}

TEST_F(GeometryTest, Mode3OnTheRawFrameBufferRepeatsEachPixelFourTimesEachWay) {
    Screen screen{480, 640, std::vector<USHORT>(480 * 640)};
    UseRaw(screen);
    FrameGeometry g = Apply(DM_HALF_COLUMNS | DM_HALF_ROWS);
    EXPECT_EQ(g.sourceColumns, 120);
    EXPECT_EQ(g.sourceRows, 90);
    // 120 source columns * 4 copies = 480 pixels, and 90 source rows * 4 = 360 rows, so halving
    // the source keeps the area on screen.
    EXPECT_EQ(g.columnCopies, 4);
    EXPECT_EQ(g.rowCopies, 4);
    EXPECT_EQ(g.startOffset, 56640);
    // One source row takes up four screen rows, so the step to the next one is rowCopies *
    // rowStep, not rowStep alone.
    EXPECT_EQ(g.rowAdvance, 4 * 960);
}

TEST_F(GeometryTest, NativeSizeAndTheHighBitsChangeNothingOnTheGameApiSurface) {
    Screen screen{240, 320, std::vector<USHORT>(240 * 320)};
    UseGameApi(screen);
    for (BYTE mode = 0; mode < 16; ++mode) {
        // The reference has the native-size bit cleared. For a mode that contains the bit, the
        // variants below therefore differ from it in that bit too.
        FrameGeometry plain = Apply(mode & ~DM_NATIVE_SIZE);
        for (BYTE variant : {BYTE(mode | DM_NATIVE_SIZE), BYTE(mode | 0xF0), BYTE(mode | 0x50)}) {
            FrameGeometry other = Apply(variant);
            // Comparing the whole struct also covers fields the other tests do not name.
            EXPECT_EQ(std::memcmp(&plain, &other, sizeof plain), 0) << int(mode) << " vs " << int(variant);
        }
    }
}

TEST_F(GeometryTest, WithNoSurfaceOnlyTheSourceSizeIsSetAndTheSurfaceLaysItOutLater) {
    FrameGeometry g = Apply(DM_LANDSCAPE | DM_HALF_ROWS);
    EXPECT_EQ(g.sourceColumns, 320);
    EXPECT_EQ(g.sourceRows, 120);
    // Zero copies mean there is nothing to draw yet: loops bounded by the copy counts do not run.
    EXPECT_EQ(g.columnCopies, 0);
    EXPECT_EQ(g.rowCopies, 0);
    Screen screen{240, 320, std::vector<USHORT>(240 * 320)};
    UseGameApi(screen);
    hh.Run([] { ReapplyDisplayMode(); });
    EXPECT_EQ(Geometry.startOffset, 153120);
    // The mode was remembered without a surface: 120 source rows now have to fill 240 pixels, two
    // each.
    EXPECT_EQ(Geometry.rowCopies, 2);
}

// A raw frame buffer of 480 x 640 offered through routes of the test's own.
std::vector<USHORT> RawPixels(480 * 640);
// A nonzero return means the raw query was answered; the values fit the 480 x 640 layout, with
// rows of 960 bytes.
int OfferRaw(RawFrameBufferInfo* info) {
    *info = RawFrameBufferInfo{FORMAT_565, 16, RawPixels.data(), 2, 960, 480, 640};
    return 1;
}
// Stands in for both opening and closing the Game API. These stubs offer no usable screen, so the
// acquisition can succeed only through the raw buffer.
void NoGameApi() {}
GXDisplayProperties NoProperties() { return GXDisplayProperties{}; }
void* NoBuffer() { return nullptr; }
bool NotIndirect() { return false; }
const DisplayRoutes kRawRoutes = {OfferRaw, NoGameApi, NoProperties, NoBuffer, NotIndirect, NoGameApi};

TEST_F(GeometryTest, AcquiringASurfaceBeforeTheFirstModeLaysNothingOut) {
    bool acquired = false;
    hh.Run([&] { acquired = AcquireDisplaySurfaceFrom(&kRawRoutes); });
    ASSERT_TRUE(acquired);
    FrameGeometry zero{};
    EXPECT_EQ(std::memcmp(&Geometry, &zero, sizeof zero), 0);
    // Reapplying has no mode to work from yet, so even with a surface held it must leave the
    // geometry at zero.
    hh.Run([] { ReapplyDisplayMode(); });
    EXPECT_EQ(std::memcmp(&Geometry, &zero, sizeof zero), 0);
    // The first mode is laid out on the surface held.
    FrameGeometry g = Apply(0);
    // Top row 59 at 960 bytes a row; 240 source columns are doubled to fill 480 pixels.
    EXPECT_EQ(g.startOffset, 59 * 960);
    EXPECT_EQ(g.columnCopies, 2);
    // Released, only the source size stays.
    hh.Run([] { ReleaseDisplaySurface(); });
    EXPECT_EQ(Geometry.sourceColumns, 240);
    EXPECT_EQ(Geometry.columnCopies, 0);
}

// Marks every screen pixel the geometry addresses and compares the marked
// area with the rectangle the layout promises.
struct LayoutCase {
    const char* name;
    bool raw;
    BYTE mode;
    int left, top, right, bottom;  // inclusive
    // Lets GoogleTest show a failing case by its name.
    friend void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }
};

class LayoutTest : public GeometryTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, ThePictureCoversExactlyItsRectangleAndEveryPixelOnce) {
    const LayoutCase& c = GetParam();
    Screen screen = c.raw ? Screen{480, 640, std::vector<USHORT>(480 * 640)}
                          : Screen{240, 320, std::vector<USHORT>(240 * 320)};
    if (c.raw) {
        UseRaw(screen);
    } else {
        UseGameApi(screen);
    }
    // Each halving variant covers the same area.
    for (BYTE halving : {0, 1, 2, 3}) {
        // The pixels serve as hit counters, so they have to start from zero for each variant.
        std::fill(screen.pixels.begin(), screen.pixels.end(), 0);
        FrameGeometry g = Apply(static_cast<BYTE>(c.mode | halving));
        const auto* base = reinterpret_cast<const unsigned char*>(screen.pixels.data());
        std::ptrdiff_t bytes = static_cast<std::ptrdiff_t>(screen.pixels.size() * 2);
        for (LONG i = 0; i < g.sourceRows; ++i) {
            for (LONG b = 0; b < g.rowCopies; ++b) {
                for (LONG j = 0; j < g.sourceColumns; ++j) {
                    for (LONG a = 0; a < g.columnCopies; ++a) {
                        // Walks the picture as a copy pass would: i and j pick the source pixel, b
                        // and a its repeats. In landscape on the Game API screen, i = 0, j = 319
                        // gives 153120 - 319 * 480 = 0, the top left pixel.
                        std::ptrdiff_t offset = g.startOffset + i * g.rowAdvance + b * g.rowStep +
                                                (j * g.columnCopies + a) * g.pixelStep;
                        // Both bounds are checked before the store, since a negative step could
                        // run off the front of the buffer as easily as a positive one off the end.
                        ASSERT_GE(offset, 0);
                        ASSERT_LT(offset, bytes);
                        ++*reinterpret_cast<USHORT*>(const_cast<unsigned char*>(base) + offset);
                    }
                }
            }
        }
        for (int y = 0; y < screen.height; ++y) {
            for (int x = 0; x < screen.width; ++x) {
                bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                // A count of 2 would reveal overlapping copies, 0 inside the rectangle a gap, and
                // 1 outside it a stray pixel.
                ASSERT_EQ(screen.pixels[static_cast<std::size_t>(y * screen.width + x)], inside ? 1 : 0)
                    << "mode " << int(c.mode | halving) << " at " << x << "," << y;
            }
        }
    }
}

// Edges are inclusive: rows 29 to 208 are 180 rows, and doubled, 59 to 418 are 360. Native size
// keeps 240 x 180 on the raw screen, at columns 120 to 359 and rows 149 to 328.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(LayoutCase{"GameApiPortrait", false, 0, 0, 29, 239, 208},
                      LayoutCase{"GameApiLandscape", false, DM_LANDSCAPE, 0, 0, 239, 319},
                      LayoutCase{"RawDoubledPortrait", true, 0, 0, 59, 479, 418},
                      LayoutCase{"RawDoubledLandscape", true, DM_LANDSCAPE, 0, 0, 479, 639},
                      LayoutCase{"RawNativePortrait", true, DM_NATIVE_SIZE, 120, 149, 359, 328},
                      LayoutCase{"RawNativeLandscape", true, DM_NATIVE_SIZE | DM_LANDSCAPE, 120, 161, 359, 480}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
