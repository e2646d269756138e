// The pictures of clean stations and of the external input, byte for byte
// as they were drawn before the drawing was made faster: a hash over many
// names and times for each picture kind and size, taken from that drawing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "card/picture.h"

namespace {

// Carries the hash on over one picture: its size first, then the three parts of each sample in
// stored order. Each byte is xored in and the result multiplied, wrapping at 64 bits, so the order
// of the bytes counts as well as their values. The return value is passed in again for the next
// picture, and so one number stands for a whole series.
std::uint64_t Hash(const card::Picture& picture, std::uint64_t hash) {
    auto mix = [&](std::uint8_t byte) { hash = (hash ^ byte) * 0x100000001B3ull; };
    // The size is taken apart by shifts, lowest byte first, which gives the same hash on machines
    // of either byte order. Without it, two empty pictures of different sizes would hash alike.
    for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(picture.columns >> (8 * i)));
    for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(picture.rows >> (8 * i)));
    for (const card::Sample& sample : picture.samples) {
        mix(sample.y);
        mix(sample.u);
        mix(sample.v);
    }
    return hash;
}

// Each series starts from this value; the expected hashes hold for no other.
constexpr std::uint64_t kHashStart = 0xCBF29CE484222325ull;
// Four names by five times make twenty drawings for each station hash, in this order. Adding,
// dropping or moving an entry in either list changes the station hashes; a change in the times
// changes the external ones too.
const char* const kNames[] = {"ZELVO ONE", "A", "", "A NAME FAR TOO LONG FOR THE PICTURE: 0123456789"};
const unsigned long long kTimes[] = {0, 123456, 4000000, 59999999, 3600000000ull};

struct StationPictures {
    const char* label;
    card::PictureKind kind;
    std::uint32_t colour;
    int columns, rows;
    // The end of the chain over the twenty drawings, so a mismatch tells the kind and size but not
    // which name or time it was.
    std::uint64_t hash;
};

class CleanPicture : public ::testing::TestWithParam<StationPictures> {};

// Draws each picture twice, once as a returned value and once into the kept buffer, and hashes the
// two series apart. Both must end at the same number. A difference in reused alone points at the
// drawing into a buffer, one in both at the picture itself.
TEST_P(CleanPicture, IsDrawnAsBefore) {
    const StationPictures& c = GetParam();
    std::uint64_t fresh = kHashStart, reused = kHashStart;
    card::Picture buffer;  // one picture's storage for every drawing, as the card keeps it
    for (const char* name : kNames) {
        for (unsigned long long time : kTimes) {
            card::Station station{name, 0, 50, card::kSoundBG, c.kind, c.colour};
            fresh = Hash(card::DrawStation(station, c.columns, c.rows, time), fresh);
            card::DrawStation(station, c.columns, c.rows, time, &buffer);
            reused = Hash(buffer, reused);
        }
    }
    EXPECT_EQ(fresh, c.hash);
    EXPECT_EQ(reused, c.hash);
}

// The smallest sizes share their hashes across the station kinds: 1x1, 0x0 and the negative width
// give one value each for bars, solid and motion, while 7x3 already differs by kind and colour.
INSTANTIATE_TEST_SUITE_P(
    KindsAndSizes, CleanPicture,
    ::testing::Values(
        StationPictures{"Bars240x180", card::PictureKind::kBars, 0x000000, 240, 180, 0xBA28279107B85F15ull},
        StationPictures{"Bars120x90", card::PictureKind::kBars, 0x000000, 120, 90, 0xFC91C4F659AF773Full},
        StationPictures{"Bars360x576", card::PictureKind::kBars, 0x000000, 360, 576, 0x98C2CED3427CB807ull},
        StationPictures{"Bars320x240", card::PictureKind::kBars, 0x000000, 320, 240, 0x0CD6B88F7538C9B1ull},
        StationPictures{"Bars7x3", card::PictureKind::kBars, 0x000000, 7, 3, 0x1AB38460D021339Eull},
        StationPictures{"Bars1x1", card::PictureKind::kBars, 0x000000, 1, 1, 0xCE8A33EE4CFBF69Bull},
        StationPictures{"Bars0x0", card::PictureKind::kBars, 0x000000, 0, 0, 0x81B169C331CABFA5ull},
        StationPictures{"BarsNegativeWidth", card::PictureKind::kBars, 0x000000, -5, 10, 0x5AB11C59A90D4C25ull},
        StationPictures{"SolidBlue240x180", card::PictureKind::kSolid, 0x2060C0, 240, 180, 0xE93D85D0ED11864Dull},
        StationPictures{"SolidBlue120x90", card::PictureKind::kSolid, 0x2060C0, 120, 90, 0x036D7EE0C963F265ull},
        StationPictures{"SolidBlue360x576", card::PictureKind::kSolid, 0x2060C0, 360, 576, 0x83432347CAEE778Dull},
        StationPictures{"SolidBlue320x240", card::PictureKind::kSolid, 0x2060C0, 320, 240, 0x6A8DADC0F29FC9ADull},
        StationPictures{"SolidBlue7x3", card::PictureKind::kSolid, 0x2060C0, 7, 3, 0xAF509CF84DC49407ull},
        StationPictures{"SolidBlue1x1", card::PictureKind::kSolid, 0x2060C0, 1, 1, 0xCE8A33EE4CFBF69Bull},
        StationPictures{"SolidBlue0x0", card::PictureKind::kSolid, 0x2060C0, 0, 0, 0x81B169C331CABFA5ull},
        StationPictures{"SolidBlueNegativeWidth", card::PictureKind::kSolid, 0x2060C0, -5, 10, 0x5AB11C59A90D4C25ull},
        StationPictures{"SolidRed240x180", card::PictureKind::kSolid, 0xFF0000, 240, 180, 0xFE53E2817C107D85ull},
        StationPictures{"SolidRed120x90", card::PictureKind::kSolid, 0xFF0000, 120, 90, 0x697336E0B08086E7ull},
        StationPictures{"SolidRed360x576", card::PictureKind::kSolid, 0xFF0000, 360, 576, 0x38B6DAE4261C2243ull},
        StationPictures{"SolidRed320x240", card::PictureKind::kSolid, 0xFF0000, 320, 240, 0xEB17F347B22D9955ull},
        StationPictures{"SolidRed7x3", card::PictureKind::kSolid, 0xFF0000, 7, 3, 0x8DEB8FF5C2D69538ull},
        StationPictures{"SolidRed1x1", card::PictureKind::kSolid, 0xFF0000, 1, 1, 0xCE8A33EE4CFBF69Bull},
        StationPictures{"SolidRed0x0", card::PictureKind::kSolid, 0xFF0000, 0, 0, 0x81B169C331CABFA5ull},
        StationPictures{"SolidRedNegativeWidth", card::PictureKind::kSolid, 0xFF0000, -5, 10, 0x5AB11C59A90D4C25ull},
        StationPictures{"Motion240x180", card::PictureKind::kMotion, 0x000000, 240, 180, 0xC6F7866C4E187C50ull},
        StationPictures{"Motion120x90", card::PictureKind::kMotion, 0x000000, 120, 90, 0x50298E7147EA8A83ull},
        StationPictures{"Motion360x576", card::PictureKind::kMotion, 0x000000, 360, 576, 0x94B260794C1354DFull},
        StationPictures{"Motion320x240", card::PictureKind::kMotion, 0x000000, 320, 240, 0x65481F429972CE95ull},
        StationPictures{"Motion7x3", card::PictureKind::kMotion, 0x000000, 7, 3, 0xFEEE17E90F5B56C1ull},
        StationPictures{"Motion1x1", card::PictureKind::kMotion, 0x000000, 1, 1, 0xCE8A33EE4CFBF69Bull},
        StationPictures{"Motion0x0", card::PictureKind::kMotion, 0x000000, 0, 0, 0x81B169C331CABFA5ull},
        StationPictures{"MotionNegativeWidth", card::PictureKind::kMotion, 0x000000, -5, 10, 0x5AB11C59A90D4C25ull}),
    [](const ::testing::TestParamInfo<StationPictures>& info) { return std::string(info.param.label); });

// No name, kind or colour: the external input is drawn from its size and the time alone.
struct ExternalPictures {
    const char* label;
    int columns, rows;
    std::uint64_t hash;
};

class ExternalPicture : public ::testing::TestWithParam<ExternalPictures> {};

// Five drawings to a hash here, one for each time, against twenty for a station, so the hashes of
// the two tables cannot be compared even at equal sizes.
TEST_P(ExternalPicture, IsDrawnAsBefore) {
    std::uint64_t fresh = kHashStart, reused = kHashStart;
    card::Picture buffer;
    for (unsigned long long time : kTimes) {
        fresh = Hash(card::DrawExternal(GetParam().columns, GetParam().rows, time), fresh);
        card::DrawExternal(GetParam().columns, GetParam().rows, time, &buffer);
        reused = Hash(buffer, reused);
    }
    EXPECT_EQ(fresh, GetParam().hash);
    EXPECT_EQ(reused, GetParam().hash);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ExternalPicture,
    ::testing::Values(
        ExternalPictures{"External240x180", 240, 180, 0x52A4639CE476AA41ull},
        ExternalPictures{"External120x90", 120, 90, 0x7C4A853FCB29B65Full},
        ExternalPictures{"External360x576", 360, 576, 0x274A8D1CE51EC354ull},
        ExternalPictures{"External320x240", 320, 240, 0xC33AD39C2C4B049Aull},
        ExternalPictures{"External7x3", 7, 3, 0x571801912C0395DBull},
        ExternalPictures{"External1x1", 1, 1, 0x3233175F6B9AEB07ull},
        ExternalPictures{"External0x0", 0, 0, 0x40D69E0CF0F65C45ull},
        ExternalPictures{"ExternalNegativeWidth", -5, 10, 0xC571E886E8C70C6Full}),
    [](const ::testing::TestParamInfo<ExternalPictures>& info) { return std::string(info.param.label); });

// The card's frame size changes with the display mode; storage kept from a
// larger or different picture leaves nothing of it behind.
TEST(ReusedPicture, StorageFromAnotherSizeOrKindLeavesNothingBehind) {
    card::Station motion{"M", 0, 50, card::kSoundBG, card::PictureKind::kMotion, 0};
    card::Station bars{"B", 0, 50, card::kSoundBG, card::PictureKind::kBars, 0};
    card::Picture buffer;
    // 360 by 576 is 207360 samples, 120 by 90 only 10800. The sample list must shrink, since Hash
    // goes over whatever it holds and anything left over would change the result.
    card::DrawStation(motion, 360, 576, 77777, &buffer);
    card::DrawStation(bars, 120, 90, 0, &buffer);
    // The yardstick is a picture drawn without a buffer, so no stored hash is needed here.
    EXPECT_EQ(Hash(buffer, kHashStart), Hash(card::DrawStation(bars, 120, 90, 0), kHashStart));
    card::DrawExternal(240, 180, 5, &buffer);
    // Snow must come out the same for the same arguments, or the two drawings could not be
    // compared.
    card::DrawSnow(100, 50, 3, &buffer);
    EXPECT_EQ(Hash(buffer, kHashStart), Hash(card::DrawSnow(100, 50, 3), kHashStart));
    // Nothing is drawn at 0 by 0, so the samples of the snow before it must go.
    card::DrawStation(motion, 0, 0, 0, &buffer);
    EXPECT_TRUE(buffer.samples.empty());
}

}  // namespace
