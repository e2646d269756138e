// The window panel's text: each letter drawn as the font renders it, however
// often and after whatever else it was drawn, and clipped at the buffer's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/panel_text.h"

namespace {

constexpr std::uint32_t kBackground = 0xFF202024u;
constexpr std::uint32_t kInk = 0xFFE0E0E0u;

struct Canvas {
    Canvas(int width, int height) : width(width), height(height), pixels(static_cast<std::size_t>(width) * height, kBackground) {}
    bool Inked() const {
        return std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != kBackground; });
    }
    int width, height;
    std::vector<std::uint32_t> pixels;
};

Canvas Drawn(emulator::PanelText& text, const std::string& line, int x, int width = 200, int height = 24) {
    Canvas canvas(width, height);
    text.Draw(canvas.pixels, canvas.width, canvas.height, x, 16, line, kInk);
    return canvas;
}

TEST(PanelText, ALineDrawsTheSameAfterOtherLettersWereDrawn) {
    emulator::PanelText text(14);
    const Canvas first = Drawn(text, "Pictures/s: 25", 4);
    ASSERT_TRUE(first.Inked());
    // Other letters, other places and colours in between.
    Canvas other(200, 24);
    text.Draw(other.pixels, other.width, other.height, 3, 20, "Signal: 62 dBuV, QRZ_xyz 0189", 0xFF30C050u);
    EXPECT_EQ(Drawn(text, "Pictures/s: 25", 4).pixels, first.pixels);
    // A text of its own from the start draws it the same.
    emulator::PanelText fresh(14);
    EXPECT_EQ(Drawn(fresh, "Pictures/s: 25", 4).pixels, first.pixels);
}

// Each letter is its own: texts that differ in one letter, or in the order
// of two, draw differently.
TEST(PanelText, EachLetterDrawsItsOwnShape) {
    emulator::PanelText text(14);
    const Canvas line = Drawn(text, "Tuned 25", 4);
    EXPECT_NE(Drawn(text, "Tuned 26", 4).pixels, line.pixels);
    EXPECT_NE(Drawn(text, "Tnued 25", 4).pixels, line.pixels);
    EXPECT_EQ(Drawn(text, "Tuned 25", 4).pixels, line.pixels);
}

// Drawn partly off the left edge, the columns left in the buffer are the
// ones the same line has further right.
TEST(PanelText, ALineCrossingTheEdgeIsClipped) {
    emulator::PanelText text(14);
    const Canvas whole = Drawn(text, "Tuned", 20);
    const Canvas clipped = Drawn(text, "Tuned", -4, 30);
    ASSERT_TRUE(clipped.Inked());
    for (int y = 0; y < clipped.height; ++y) {
        for (int x = 0; x < clipped.width; ++x) {
            ASSERT_EQ(clipped.pixels[static_cast<std::size_t>(y) * clipped.width + x],
                      whole.pixels[static_cast<std::size_t>(y) * whole.width + x + 24])
                << "at " << x << ", " << y;
        }
    }
}

// A line too wide for the panel is broken at its spaces into lines that each
// fit, the words kept whole and in order; a word wider than a line is broken
// between its letters, never inside a letter's UTF-8 bytes.
struct WrapCase {
    const char* name;
    std::string text;
    int width;
    std::vector<std::string> lines;  // empty: not given, only how many at least
    std::size_t at_least = 1;
};

void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

class PanelTextWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(PanelTextWrap, EveryLineFitsAndTheWordsStayInOrder) {
    emulator::PanelText text(14);
    const WrapCase& c = GetParam();
    const std::vector<std::string> lines = text.Wrap(c.text, c.width);
    EXPECT_GE(lines.size(), c.at_least);
    for (const std::string& line : lines) {
        EXPECT_LE(text.Width(line), c.width) << line;
        // Whole letters only: a piece of one would not decode and draw nothing.
        if (!c.text.empty()) {
            EXPECT_GT(text.Width(line), 0) << "not whole letters: " << line;
        }
    }
    if (!c.lines.empty()) {
        EXPECT_EQ(lines, c.lines);
    }
    // Nothing is lost or added but the spaces the lines break at.
    std::string joined, words;
    for (const std::string& line : lines) joined += line;
    for (char ch : c.text) {
        if (ch != ' ') words += ch;
    }
    joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
    EXPECT_EQ(joined, words);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PanelTextWrap,
    ::testing::Values(
        WrapCase{"Short", "Screenshot saved:", 206, {"Screenshot saved:"}},
        WrapCase{"Empty", "", 206, {""}},
        WrapCase{"AtSpaces",
                 "a seek cannot run while another command runs; it waits for that command's end",
                 206,
                 {},
                 2},
        WrapCase{"ALongWordBetweenLetters", "/tmp/zelvo-state-folder-that-is-very-long/screenshot-0001.png", 120, {}, 3},
        WrapCase{"LettersOfTwoBytes", "Ä Ö Ü äöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöü", 60, {}, 3},
        WrapCase{"SpacesRunTogether", "one   two    three", 206, {"one two three"}}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

}  // namespace
