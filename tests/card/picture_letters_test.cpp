// Station names are UTF-8 and drawn with their letters: one cell a letter,
// however many bytes it takes, and letters beyond the character generator's
// own drawn from the font, marks included.
#include <gtest/gtest.h>

#include "card/picture.h"

namespace {

constexpr int kPictureColumns = 240, kPictureRows = 180;

card::Picture Draw(const std::string& name) {
    card::Station station;
    station.name = name;
    station.picture = card::PictureKind::kSolid;
    station.colour = 0x2060C0;
    return card::DrawStation(station, kPictureColumns, kPictureRows, 0);
}

// The columns where the name's band (its box and letters) differs from the
// solid background, first and last.
std::pair<int, int> NameExtent(const card::Picture& picture) {
    const card::Sample background = picture.samples.back();
    int first = kPictureColumns, last = -1;
    for (int y = kPictureRows / 6 - 2; y < kPictureRows / 6 + 8 * 2; ++y) {
        for (int x = 0; x < kPictureColumns; ++x) {
            const card::Sample& sample = picture.samples[static_cast<std::size_t>(y) * kPictureColumns + x];
            if (sample.y != background.y || sample.u != background.u || sample.v != background.v) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

// White samples (the letters' ink) in one letter's cell of a centred name.
int InkInCell(const card::Picture& picture, int letters, int index) {
    const int scale = 2, width = letters * 6 * scale, left = (kPictureColumns - width) / 2 + index * 6 * scale;
    int ink = 0;
    for (int y = kPictureRows / 6; y < kPictureRows / 6 + 7 * scale; ++y) {
        for (int x = left; x < left + 5 * scale; ++x) ink += picture.samples[static_cast<std::size_t>(y) * kPictureColumns + x].y > 200;
    }
    return ink;
}

TEST(PictureLetters, AUtf8NameTakesACellALetterNotAByte) {
    // Three letters of two bytes each, against three of one byte.
    EXPECT_EQ(NameExtent(Draw("\xC3\x84\xC3\x96\xC3\x9C")), NameExtent(Draw("AOU")));
    EXPECT_NE(NameExtent(Draw("\xC3\x84\xC3\x96\xC3\x9C")), NameExtent(Draw("AOUAOU")));
}

struct LetterCase {
    const char* label;
    const char* letter;  // UTF-8
};

class FontLetter : public ::testing::TestWithParam<LetterCase> {};

// The letter between two plain ones: its cell has ink, unlike a space's, and
// the plain letters beside it are drawn as they always are.
TEST_P(FontLetter, IsDrawnInItsCell) {
    card::Picture with = Draw(std::string("A") + GetParam().letter + "B");
    card::Picture plain = Draw("A B");
    EXPECT_GT(InkInCell(with, 3, 1), 8);
    EXPECT_EQ(InkInCell(plain, 3, 1), 0);
    EXPECT_EQ(InkInCell(with, 3, 0), InkInCell(plain, 3, 0));
    EXPECT_EQ(InkInCell(with, 3, 2), InkInCell(plain, 3, 2));
}

INSTANTIATE_TEST_SUITE_P(Letters, FontLetter,
                         ::testing::Values(LetterCase{"ODiaeresis", "\xC3\x96"}, LetterCase{"EAcute", "\xC3\x89"},
                                           LetterCase{"CyrillicZhe", "\xD0\x96"}, LetterCase{"GreekOmega", "\xCE\xA9"},
                                           LetterCase{"SharpS", "\xC3\x9F"}),
                         [](const ::testing::TestParamInfo<LetterCase>& info) { return std::string(info.param.label); });

// The mark tells letters apart: an O with diaeresis is not an O.
TEST(PictureLetters, AnAccentedLetterDiffersFromItsBaseLetter) {
    card::Picture marked = Draw("\xC3\x96"), bare = Draw("\xC3\x93");  // Ö and Ó, both from the font
    EXPECT_NE(InkInCell(marked, 1, 0), 0);
    bool differ = false;
    for (std::size_t i = 0; i < marked.samples.size(); ++i) differ = differ || marked.samples[i].y != bare.samples[i].y;
    EXPECT_TRUE(differ) << "the two marks draw the same";
}

// Bytes that are not UTF-8 (a name can only hold them when made in code)
// take a cell each and draw nothing, and the text stays in step.
TEST(PictureLetters, AStrayByteIsAnEmptyCell) {
    EXPECT_EQ(NameExtent(Draw("A\xFF" "B")), NameExtent(Draw("A B")));
    EXPECT_EQ(InkInCell(Draw("A\xFF" "B"), 3, 2), InkInCell(Draw("A B"), 3, 2));
}

}  // namespace
