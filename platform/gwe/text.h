// Text from a TrueType font through FreeType: metrics, advances and glyphs
// blended into a surface. One engine per handheld, used under the window
// manager's lock (FreeType faces are not shared between threads).
#ifndef HANDHELD_GWE_TEXT_H
#define HANDHELD_GWE_TEXT_H

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gwe/surface.h"

namespace handheld::gwe {

struct TextMetrics {
    int height = 0;   // ascent + descent: one line
    int ascent = 0;
    int descent = 0;
    int average_width = 0;  // of the 52 Latin letters, rounded as dialog units want
    int max_width = 0;
};

class FontEngine {
public:
    FontEngine();
    ~FontEngine();
    FontEngine(const FontEngine&) = delete;
    FontEngine& operator=(const FontEngine&) = delete;

    // False when the font file could not be opened; text then measures with
    // fixed cells and draws nothing.
    bool Available() const { return library_ != nullptr && face_ != nullptr; }

    TextMetrics Metrics(int pixel_size);
    int Advance(int pixel_size, char16_t character);
    int Width(int pixel_size, std::u16string_view text);
    // Draws `text` with the top of its line at y and its origin at x.
    void Draw(Surface& surface, int x, int y, int pixel_size, std::u16string_view text,
              std::uint16_t color);

private:
    struct Glyph {
        int advance = 0;
        int left = 0;  // bearing from the origin
        int top = 0;   // rows above the baseline
        int width = 0;
        int rows = 0;
        std::vector<std::uint8_t> coverage;  // 0 to 255, row by row
    };
    const Glyph& GlyphOf(int pixel_size, char16_t character);
    bool SelectSize(int pixel_size);

    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;     // FT_Face
    int selected_size_ = 0;
    std::map<int, TextMetrics> metrics_;
    std::map<std::pair<int, char16_t>, Glyph> glyphs_;
};

}  // namespace handheld::gwe

#endif
