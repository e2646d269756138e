// The channel plan and its texts: every band's names and frequencies, the
// texts of DescribeChannel, FineTuneMark and SoundName, also for numbers
// outside the tables; the tuning state's start values.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "viewer/channels.h"
#include "viewer/tuning.h"

namespace {

// Widens each char to one unit, which is right for the plain ASCII texts used here and for nothing
// else.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Splits at white space, so a name with a blank in it could not be listed this way.
std::vector<std::u16string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::u16string> words;
    for (std::string word; in >> word;) words.push_back(Wide(word));
    return words;
}

// The expected plan of one band, written as a rule where the product has tables. A slip in a
// single table entry then stands out against the rule.
struct BandPlan {
    const char* name;
    BYTE code;
    // Names in index order, separated by blanks. Their number is also the expected channel count.
    const char* channels;
    // Picture carrier of index i: first + step * i up to `split`, then
    // second + second_step * (i - split - 1).
    double first, step;
    // The last index of the first run of carriers. In a band with one run it is the last index of
    // all, and the second run is never used.
    int split;
    double second, second_step;
};

// In the order of the band index. VHF-HIGH shows how the split works: index 21 is 147.25 + 7 * 21
// = 294.25, and index 22 starts the second run at 303.25.
const BandPlan kPlans[BAND_INDEX_COUNT] = {
    {"UHF", 8,
     "S37 S38 S39 S40 S41 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40 41 42 43 "
     "44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 62 63 64 65 66 67 68 69",
     431.25, 8, 53, 0, 0},
    {"VHF-HIGH", 2,
     "S7 S8 S9 S10 E5 E6 E7 E8 E9 E10 E11 E12 S11 S12 S13 S14 S15 S16 S17 S18 S19 S20 S21 S22 S23 "
     "S24 S25 S26 S27 S28 S29 S30 S31 S32 S33 S34 S35 S36",
     147.25, 7, 21, 303.25, 8},
    {"VHF-LOW", 1, "E2 E3 E4 X Y Z Z+1 Z+2 S1 S2 S3 S4 S5 S6", 48.25, 7, 7, 105.25, 7},
};

class BandTableTest : public ::testing::TestWithParam<int> {};

TEST_P(BandTableTest, HoldsThePlansNamesCodeAndCarriers) {
    const BandPlan& plan = kPlans[GetParam()];
    const BandEntry& band = BandTable[GetParam()];
    std::vector<std::u16string> names = Words(plan.channels);
    EXPECT_EQ(std::u16string(band.name), Wide(plan.name));
    EXPECT_EQ(band.bandCode, plan.code);
    // ASSERT because the loop runs to the band's own count and indexes `names` with it.
    ASSERT_EQ(band.channelCount, names.size());
    for (int i = 0; i < band.channelCount; ++i) {
        // For VHF-HIGH index 37 the second run gives 303.25 + 8 * (37 - 21 - 1) = 423.25.
        double mhz = i <= plan.split ? plan.first + plan.step * i : plan.second + plan.second_step * (i - plan.split - 1);
        char text[16];
        // The carriers all end in .25, which a double holds exactly, so the two decimals never
        // depend on rounding.
        std::snprintf(text, sizeof text, "%.2f", mhz);
        EXPECT_EQ(std::u16string(band.channelNames[i]), names[i]) << "index " << i;
        EXPECT_EQ(std::u16string(band.frequencies[i]), Wide(text)) << "index " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Bands, BandTableTest, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return std::string(info.param == 0   ? "Uhf"
                                                                   : info.param == 1 ? "VhfHigh"
                                                                                     : "VhfLow"); });

// The byte sent is one more than the index, so index and value must not be mixed up: D/K is index
// 2 but goes out as 3.
TEST(SoundTable, NamesAndTheBytesSent) {
    EXPECT_EQ(std::u16string(SoundTable[0].name), u"B/G");
    EXPECT_EQ(std::u16string(SoundTable[1].name), u"I");
    EXPECT_EQ(std::u16string(SoundTable[2].name), u"D/K");
    EXPECT_EQ(SoundTable[0].value, 1);
    EXPECT_EQ(SoundTable[1].value, 2);
    EXPECT_EQ(SoundTable[2].value, 3);
}

struct DescribeCase {
    const char* name;
    // Signed, as the function takes them, so that negative numbers can be tried too.
    LONG band, index;
    const char16_t* band_name;
    const char16_t* frequency;
    const char16_t* channel;
};

class DescribeChannelTest : public ::testing::TestWithParam<DescribeCase> {};

// The texts come back through three pointers. Each case checks all three, since band, frequency
// and channel must belong to the same entry.
TEST_P(DescribeChannelTest, GivesTheTextsOfTheBandAndIndex) {
    const DescribeCase& c = GetParam();
    const WCHAR* band = nullptr;
    const WCHAR* frequency = nullptr;
    const WCHAR* channel = nullptr;
    DescribeChannel(c.band, c.index, &band, &frequency, &channel);
    EXPECT_EQ(std::u16string(band), c.band_name);
    EXPECT_EQ(std::u16string(frequency), c.frequency);
    EXPECT_EQ(std::u16string(channel), c.channel);
}

// The band is settled first, then the index is checked against that band: band -1 with index 13 is
// still S6. Of an index outside the table only the low byte counts: 0x105 gives 5, while 54 stays
// 54 and falls back to 0. -1 gives 255, also outside, and INT_MIN gives 0.
INSTANTIATE_TEST_SUITE_P(
    Channels, DescribeChannelTest,
    ::testing::Values(
        DescribeCase{"UhfFirst", 0, 0, u"UHF", u"431.25", u"S37"},
        DescribeCase{"UhfChannel21", 0, 5, u"UHF", u"471.25", u"21"},
        DescribeCase{"UhfLast", 0, 53, u"UHF", u"855.25", u"69"},
        DescribeCase{"VhfHighFirst", 1, 0, u"VHF-HIGH", u"147.25", u"S7"},
        DescribeCase{"VhfHighS20", 1, 21, u"VHF-HIGH", u"294.25", u"S20"},
        DescribeCase{"VhfHighS21AfterTheNineMegahertzStep", 1, 22, u"VHF-HIGH", u"303.25", u"S21"},
        DescribeCase{"VhfHighLast", 1, 37, u"VHF-HIGH", u"423.25", u"S36"},
        DescribeCase{"VhfLowFirst", 2, 0, u"VHF-LOW", u"48.25", u"E2"},
        DescribeCase{"VhfLowZPlus2", 2, 7, u"VHF-LOW", u"97.25", u"Z+2"},
        DescribeCase{"VhfLowS1AfterTheEightMegahertzStep", 2, 8, u"VHF-LOW", u"105.25", u"S1"},
        DescribeCase{"VhfLowLast", 2, 13, u"VHF-LOW", u"140.25", u"S6"},
        // Any other band is VHF-LOW.
        DescribeCase{"BandThree", 3, 3, u"VHF-LOW", u"69.25", u"X"},
        DescribeCase{"BandNegative", -1, 13, u"VHF-LOW", u"140.25", u"S6"},
        DescribeCase{"BandHuge", INT_MAX, 0, u"VHF-LOW", u"48.25", u"E2"},
        // An index outside the table: its low byte, else the first channel.
        DescribeCase{"UhfOnePastTheEnd", 0, 54, u"UHF", u"431.25", u"S37"},
        DescribeCase{"VhfLowOnePastTheEnd", 2, 14, u"VHF-LOW", u"48.25", u"E2"},
        DescribeCase{"LowByteInside", 0, 0x105, u"UHF", u"471.25", u"21"},
        DescribeCase{"IndexNegative", 1, -1, u"VHF-HIGH", u"147.25", u"S7"},
        DescribeCase{"IndexMostNegative", 2, INT_MIN, u"VHF-LOW", u"48.25", u"E2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MarkCase {
    LONG count;
    const char16_t* mark;
};

class FineTuneMarkTest : public ::testing::TestWithParam<MarkCase> {};

// Only the sign matters, not the size: 1 and 7 give the same mark, and zero gives an empty text,
// not a null pointer.
TEST_P(FineTuneMarkTest, FollowsTheSignOfTheCount) {
    EXPECT_EQ(std::u16string(FineTuneMark(GetParam().count)), GetParam().mark);
}

// INT_MIN is included because it has no positive counterpart; code that negated the count first
// would overflow.
INSTANTIATE_TEST_SUITE_P(Counts, FineTuneMarkTest,
                         ::testing::Values(MarkCase{0, u""}, MarkCase{1, u"++"}, MarkCase{7, u"++"},
                                           MarkCase{INT_MAX, u"++"}, MarkCase{-1, u"--"},
                                           MarkCase{INT_MIN, u"--"}));

// An unknown number reads as D/K here, while loading a bookmark file turns an unknown sound into
// 0, which is B/G. The two fallbacks differ, so neither can stand in for the other.
TEST(SoundName, NamesTheThreeStandardsAndAnyOtherNumberAsDK) {
    const std::vector<std::pair<LONG, std::u16string>> cases = {
        {0, u"B/G"}, {1, u"I"}, {2, u"D/K"}, {3, u"D/K"}, {-1, u"D/K"}, {INT_MAX, u"D/K"}, {INT_MIN, u"D/K"}};
    for (const auto& [index, name] : cases) EXPECT_EQ(std::u16string(SoundName(index)), name) << index;
}

// Every field checked below is either set to something other than its start value first, or is one
// of the channel indexes. The reset at the end also leaves the global state clean for the tests
// that follow.
TEST(TuningState, ResetGivesTheStartValues) {
    Tuning.bandIndex = 2;
    Tuning.channelIndex[1] = 9;
    Tuning.soundIndex = 1;
    Tuning.fineTuneCount = -3;
    Tuning.avInput = 1;
    Tuning.quality = 3;
    Tuning.landscape = 1;
    Tuning.displayMode = 11;
    Tuning.lockByte = 1;
    Tuning.scanning = 1;
    Tuning.scanStepsUp = 4;
    Tuning.scanStepsDown = 5;
    Tuning.currentBookmark = 6;
    Tuning.bookmarkShown = 1;
    ResetTuning();
    EXPECT_EQ(Tuning.bandIndex, 0);
    // There is one channel index for each band. Joined with |, the values give 0 only if every one
    // of them is 0.
    EXPECT_EQ(Tuning.channelIndex[0] | Tuning.channelIndex[1] | Tuning.channelIndex[2], 0);
    EXPECT_EQ(Tuning.soundIndex, 0);
    EXPECT_EQ(Tuning.fineTuneCount, 0);
    EXPECT_EQ(Tuning.avInput | Tuning.landscape | Tuning.scanning | Tuning.bookmarkShown, 0);
    EXPECT_EQ(Tuning.quality, 0);
    EXPECT_EQ(Tuning.displayMode | Tuning.lockByte, 0);
    EXPECT_EQ(Tuning.scanStepsUp | Tuning.scanStepsDown | Tuning.currentBookmark, 0);
}

}  // namespace
