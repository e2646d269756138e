// The viewer's own text helpers: the directives of FormatText with their
// padding, what is not a directive, missing texts and the capacity that cuts;
// NumberText over the whole range of a LONG.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "viewer/viewer.h"

namespace {

struct FormatCase {
    const char* name;
    const char16_t* pattern;
    std::vector<const char16_t*> args;
    int capacity;
    const char16_t* expected;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class FormatTextCase : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTextCase, WritesWhatThePatternSays) {
    const FormatCase& c = GetParam();
    // Units past the capacity show whether anything was written beyond it.
    std::vector<WCHAR> out(static_cast<std::size_t>(c.capacity) + 8, u'#');
    FormatText(out.data(), c.capacity, c.pattern, c.args.data(), static_cast<int>(c.args.size()));
    EXPECT_EQ(std::u16string(out.data()), c.expected);
    for (std::size_t i = static_cast<std::size_t>(c.capacity); i < out.size(); ++i) {
        EXPECT_EQ(out[i], u'#') << "unit " << i << " beyond the capacity was written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FormatTextCase,
    ::testing::Values(
        FormatCase{"PlainText", u"TV(B/G)", {}, 32, u"TV(B/G)"},
        FormatCase{"EachDirectiveTakesTheNextText", u"%s and %d", {u"x", u"12"}, 32, u"x and 12"},
        FormatCase{"MinusPadsOnTheRight", u"%-4s|%-3d|", {u"ab", u"7"}, 32, u"ab  |7  |"},
        FormatCase{"WidthAlonePadsOnTheLeft", u"%4s|", {u"ab"}, 32, u"  ab|"},
        FormatCase{"ALongerTextIsNotCutToTheWidth", u"%-2d|", {u"123"}, 32, u"123|"},
        FormatCase{"APercentSignAtTheEndStands", u"100%", {}, 32, u"100%"},
        // A percent sign that starts no directive stands with what follows
        // it, and takes no text: the next directive still gets the first.
        FormatCase{"AnUnknownDirectiveStandsAndTakesNoText", u"%x %s", {u"a"}, 32, u"%x a"},
        FormatCase{"AWidthWithoutALetterStands", u"%-5q%s", {u"a"}, 32, u"%-5qa"},
        FormatCase{"AMissingTextIsEmpty", u"%s|%s|", {u"a"}, 32, u"a||"},
        FormatCase{"ANullTextIsEmptyButPadded", u"%-3s|", {nullptr}, 32, u"   |"},
        FormatCase{"TheCapacityCutsWithItsTerminator", u"%s-%s", {u"abc", u"def"}, 6, u"abc-d"},
        FormatCase{"PaddingIsCutToo", u"%-9s", {u"a"}, 4, u"a  "},
        FormatCase{"ACapacityOfOneHoldsOnlyTheTerminator", u"abc", {}, 1, u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatTextCapacity, NoCapacityWritesNothing) {
    WCHAR out[4] = {u'#', u'#', u'#', 0};
    const WCHAR* args[] = {u"a"};
    FormatText(out, 0, u"%s", args, 1);
    EXPECT_EQ(std::u16string(out), u"###");
    FormatText(out, -1, u"%s", args, 1);
    EXPECT_EQ(std::u16string(out), u"###");
}

struct NumberCase {
    const char* name;
    LONG value;
    const char16_t* expected;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.name; }

class NumberTextCase : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextCase, IsTheDecimalText) {
    WCHAR out[12];
    NumberText(out, GetParam().value);
    EXPECT_EQ(std::u16string(out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NumberTextCase,
    ::testing::Values(NumberCase{"Zero", 0, u"0"}, NumberCase{"OneDigit", 7, u"7"}, NumberCase{"Twenty", 20, u"20"},
                      NumberCase{"Negative", -7, u"-7"}, NumberCase{"Largest", LONG{INT32_MAX}, u"2147483647"},
                      // Eleven units and the terminator: the most negative
                      // value fills the whole buffer.
                      NumberCase{"MostNegative", LONG{INT32_MIN}, u"-2147483648"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
