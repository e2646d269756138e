// Text between the emulator's UTF-8 files and the handheld's UTF-16.
#include <gtest/gtest.h>

#include <string>

#include "emulator/utf8.h"

namespace {

// Checks the emulator's UTF-8 and UTF-16 conversions in both directions: each Text row runs
// through one parameterised test, and two plain tests cover malformed input, which cannot
// round-trip.
struct Text {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const Text& text, std::ostream* out) { *out << text.name; }

class Utf16RoundTrip : public ::testing::TestWithParam<Text> {};

TEST_P(Utf16RoundTrip, DecodesToTheHandheldsUnitsAndEncodesBack) {
    const Text& text = GetParam();
    std::u16string decoded = u"x";  // appended to
    ASSERT_TRUE(emulator::DecodeUtf8(text.utf8, &decoded));
    EXPECT_EQ(decoded, u"x" + text.utf16);
    EXPECT_EQ(emulator::EncodeUtf8(text.utf16), text.utf8);
}

// The names become test names, so they must be unique and alphanumeric. U+1F4FA decodes to the two
// units D83D DCFA.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16RoundTrip,
    ::testing::Values(Text{"Ascii", "CH 37", u"CH 37"}, Text{"TwoBytes", "K\xC3\xB6ln", u"K\u00F6ln"},
                      Text{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
                      // Beyond the 16-bit plane: a surrogate pair on the handheld.
                      Text{"FourBytesAsASurrogatePair", "\xF0\x9F\x93\xBA", u"\U0001F4FA"},
                      Text{"Empty", "", u""}),
    [](const ::testing::TestParamInfo<Text>& info) { return std::string(info.param.name); });

// E2 82 lacks its third byte; even the valid "ok " before it must not be appended.
TEST(Utf16, AMalformedSequenceAppendsNothing) {
    std::u16string decoded = u"kept";
    EXPECT_FALSE(emulator::DecodeUtf8("ok \xE2\x82", &decoded));
    EXPECT_EQ(decoded, u"kept");
}

// The expected literal is split because "\xBDA" would read the A as another hex digit.
TEST(Utf16, ALoneSurrogateIsEncodedAsTheReplacementCharacter) {
    EXPECT_EQ(emulator::EncodeUtf8(std::u16string(1, u'\xD800') + u"A"), "\xEF\xBF\xBD" "A");
}

}  // namespace
