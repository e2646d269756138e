#include "emulator/panel_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include "emulator/utf8.h"

namespace emulator {

namespace {

std::uint32_t Blend(std::uint32_t under, std::uint32_t over, unsigned alpha) {
    std::uint32_t result = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        unsigned a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
        result |= ((a * (255 - alpha) + b * alpha) / 255) << shift;
    }
    return result;
}

}  // namespace

struct PanelText::Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

PanelText::PanelText(int pixels) : font_(new Font) {
    if (FT_Init_FreeType(&font_->library) != 0) {
        font_->library = nullptr;
        return;
    }
    if (FT_New_Face(font_->library, TVT_FONT_FILE, 0, &font_->face) != 0) {
        font_->face = nullptr;
        return;
    }
    FT_Set_Pixel_Sizes(font_->face, 0, static_cast<FT_UInt>(pixels));
}

PanelText::~PanelText() {
    if (font_->face != nullptr) FT_Done_Face(font_->face);
    if (font_->library != nullptr) FT_Done_FreeType(font_->library);
    delete font_;
}

void PanelText::Draw(std::vector<std::uint32_t>& pixels, int width, int height, int x, int baseline,
                     const std::string& text, std::uint32_t colour) {
    FT_Face face = font_->face;
    if (face == nullptr) return;
    // Station names are UTF-8 and drawn with their letters; text that is
    // not UTF-8 (it cannot come from a parsed line-up) draws nothing.
    std::u32string letters;
    if (!DecodeUtf8(text, &letters)) return;
    for (char32_t c : letters) {
        if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot glyph = face->glyph;
        for (unsigned row = 0; row < glyph->bitmap.rows; ++row) {
            for (unsigned column = 0; column < glyph->bitmap.width; ++column) {
                int px = x + glyph->bitmap_left + static_cast<int>(column);
                int py = baseline - glyph->bitmap_top + static_cast<int>(row);
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                unsigned alpha = glyph->bitmap.buffer[row * static_cast<unsigned>(glyph->bitmap.pitch) + column];
                std::uint32_t& target = pixels[static_cast<std::size_t>(py) * width + px];
                target = Blend(target, colour, alpha);
            }
        }
        x += static_cast<int>(glyph->advance.x >> 6);
    }
}

}  // namespace emulator
