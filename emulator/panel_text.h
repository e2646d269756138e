// Text for the window's status panel and its card-out notice, drawn with
// FreeType into 32-bit ARGB pixel buffers (the font the build names in
// TVT_FONT_FILE). Without the font the text is left out; the rest of the
// window still works.
#ifndef EMULATOR_PANEL_TEXT_H
#define EMULATOR_PANEL_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace emulator {

class PanelText {
public:
    // `pixels`: the font's em size in pixels.
    explicit PanelText(int pixels);
    ~PanelText();
    PanelText(const PanelText&) = delete;
    PanelText& operator=(const PanelText&) = delete;

    // Draws UTF-8 `text` from `x` on `baseline` into a buffer of `width` x
    // `height` pixels, blending `colour` by each glyph's coverage; what
    // falls outside the buffer is clipped.
    void Draw(std::vector<std::uint32_t>& pixels, int width, int height, int x, int baseline, const std::string& text,
              std::uint32_t colour);

    // Pixels the pen moves over `text` (0 for text that is not UTF-8).
    int Width(const std::string& text);
    // `text` in lines of at most `width` pixels, broken at spaces; a word
    // wider than a line is broken between its letters. Empty text is one
    // empty line.
    std::vector<std::string> Wrap(const std::string& text, int width);

private:
    struct Font;
    Font* font_ = nullptr;
};

}  // namespace emulator

#endif
