// The picture meter: which samples of display memory count as new pictures,
// and which of them the last second of handheld time holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/pictures.h"

namespace {

using handheld::Milliseconds;

// A qvga screen in memory of the test's own, rows `stride` bytes apart.
struct MeterScreen {
    explicit MeterScreen(int stride_pixels = 240) : stride_pixels(stride_pixels), pixels(stride_pixels * 320, 0x1234) {}
    handheld::DisplayMemory Memory() { return {240, 320, stride_pixels * 2, pixels.data()}; }
    std::uint16_t& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * stride_pixels + x]; }
    int stride_pixels;
    std::vector<std::uint16_t> pixels;
};

struct PixelPlace {
    const char* name;
    int x, y;
    std::uint16_t value;  // what the pixel becomes
};

struct MemoryLayout {
    const char* name;
    int stride_pixels;
};

class OnePixel : public ::testing::TestWithParam<std::tuple<PixelPlace, MemoryLayout>> {};

// Wherever it lies and whichever bits it touches, one changed pixel is one
// new picture, and the screen as it now is becomes the reference.
TEST_P(OnePixel, ChangedIsOneNewPicture) {
    const auto& [place, layout] = GetParam();
    MeterScreen screen(layout.stride_pixels);
    emulator::PictureMeter meter;
    meter.Sample(Milliseconds(10), screen.Memory());
    screen.At(place.x, place.y) = place.value;
    meter.Sample(Milliseconds(20), screen.Memory());
    EXPECT_EQ(meter.LastSecond(Milliseconds(20)), 1);
    meter.Sample(Milliseconds(30), screen.Memory());
    EXPECT_EQ(meter.LastSecond(Milliseconds(30)), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Places, OnePixel,
    ::testing::Combine(
        ::testing::Values(PixelPlace{"FirstPixel", 0, 0, 0x1235}, PixelPlace{"LastPixel", 239, 319, 0x1235},
                          // Only the high byte, on an odd row, beside a sampled column.
                          PixelPlace{"HighByteOnAnOddRow", 1, 1, 0x9234},
                          // The last and first pixels of the 4096-byte compare blocks around byte 8192.
                          PixelPlace{"EndOfABlock", 15, 17, 0x0000}, PixelPlace{"StartOfABlock", 16, 17, 0x0000}),
        ::testing::Values(MemoryLayout{"Packed", 240}, MemoryLayout{"PaddedRows", 256})),
    [](const ::testing::TestParamInfo<OnePixel::ParamType>& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

TEST(PictureMeter, TheFirstSampleOnlySetsTheReference) {
    MeterScreen screen;
    emulator::PictureMeter meter;
    meter.Sample(Milliseconds(10), screen.Memory());
    EXPECT_EQ(meter.LastSecond(Milliseconds(10)), 0);
    meter.Sample(Milliseconds(20), screen.Memory());
    EXPECT_EQ(meter.LastSecond(Milliseconds(20)), 0);
}

// Two changes far apart in one slice are one picture; the copy taken then
// holds both, so that undoing only the later one is the next picture and an
// unchanged screen after it none.
TEST(PictureMeter, KeepsTheWholeScreenOfAChangedSample) {
    for (int stride : {240, 256}) {
        SCOPED_TRACE(stride);
        MeterScreen screen(stride);
        emulator::PictureMeter meter;
        meter.Sample(Milliseconds(10), screen.Memory());
        screen.At(3, 2) = 1;
        screen.At(200, 300) = 2;
        meter.Sample(Milliseconds(20), screen.Memory());
        meter.Sample(Milliseconds(30), screen.Memory());
        EXPECT_EQ(meter.LastSecond(Milliseconds(30)), 1);
        screen.At(200, 300) = 0x1234;
        meter.Sample(Milliseconds(40), screen.Memory());
        meter.Sample(Milliseconds(50), screen.Memory());
        EXPECT_EQ(meter.LastSecond(Milliseconds(50)), 2);
    }
}

// A picture counts in the second that ends at `now` when it came after
// now - 1 s, up to now.
TEST(PictureMeter, LastSecondHoldsThePicturesAfterOneSecondAgo) {
    MeterScreen screen;
    emulator::PictureMeter meter;
    meter.Sample(0, screen.Memory());
    for (int n = 1; n <= 3; ++n) {
        screen.At(0, 0) = static_cast<std::uint16_t>(n);
        meter.Sample(Milliseconds(100 * n), screen.Memory());  // pictures at 100, 200, 300 ms
    }
    EXPECT_EQ(meter.LastSecond(Milliseconds(300)), 3);
    EXPECT_EQ(meter.LastSecond(Milliseconds(1099)), 3);
    EXPECT_EQ(meter.LastSecond(Milliseconds(1100)), 2);
    EXPECT_EQ(meter.LastSecond(Milliseconds(1300)), 0);
    meter.Sample(Milliseconds(1250), screen.Memory());  // forgets the first two
    EXPECT_EQ(meter.LastSecond(Milliseconds(1250)), 1);
}

// The last whole second (the window's panel shows it) is still whole after
// later samples: pictures up to now are counted, none after the second asked.
TEST(PictureMeter, ASecondThatEndedAMomentAgoIsStillKnownWhole) {
    MeterScreen screen;
    emulator::PictureMeter meter;
    meter.Sample(0, screen.Memory());
    for (int at : {100, 200, 300, 1500, 1900}) {
        screen.At(0, 0) = static_cast<std::uint16_t>(at);
        meter.Sample(Milliseconds(at), screen.Memory());
    }
    meter.Sample(Milliseconds(1990), screen.Memory());
    EXPECT_EQ(meter.LastSecond(Milliseconds(1000)), 3);  // not the two after it
    EXPECT_EQ(meter.LastSecond(Milliseconds(1990)), 2);
    meter.Sample(Milliseconds(2950), screen.Memory());
    EXPECT_EQ(meter.LastSecond(Milliseconds(2000)), 2);
    EXPECT_EQ(meter.LastSecond(Milliseconds(2950)), 0);
}

// A sample known to equal the one before counts nothing, forgets what left
// the last second as a sample does, and the next compare is against the
// screen as last compared.
TEST(PictureMeter, AnUnchangedSampleCountsNothingAndForgetsAsASampleDoes) {
    MeterScreen screen;
    emulator::PictureMeter meter;
    EXPECT_FALSE(meter.Sampled());
    meter.Sample(0, screen.Memory());
    EXPECT_TRUE(meter.Sampled());
    screen.At(5, 5) = 1;
    meter.Sample(Milliseconds(100), screen.Memory());
    meter.SampleUnchanged(Milliseconds(200));
    EXPECT_EQ(meter.LastSecond(Milliseconds(200)), 1);
    meter.SampleUnchanged(Milliseconds(1100));  // the picture at 100 ms is a second old
    EXPECT_EQ(meter.LastSecond(Milliseconds(1100)), 0);
    meter.Sample(Milliseconds(1200), screen.Memory());
    EXPECT_EQ(meter.LastSecond(Milliseconds(1200)), 0);
    screen.At(5, 5) = 2;
    meter.Sample(Milliseconds(1300), screen.Memory());
    EXPECT_EQ(meter.LastSecond(Milliseconds(1300)), 1);
}

}  // namespace
