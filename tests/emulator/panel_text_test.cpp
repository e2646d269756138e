// The window panel's text: each letter drawn as the font renders it, however
// often and after whatever else it was drawn, and clipped at the buffer's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

}  // namespace
