#include "emulator/panel_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <unordered_map>
#include <utility>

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

// A letter as FreeType renders it at the font's size: its coverage, one
// byte a pixel, rows packed, and where it lies against the pen.
struct Glyph {
    bool rendered = false;  // false: the font has no such letter, it is left out
    int left = 0, top = 0;  // of the bitmap, from the pen on the baseline
    int width = 0, rows = 0;
    int advance = 0;  // pixels the pen moves on
    std::vector<std::uint8_t> coverage;
};

// Each letter is rendered once: the panel is drawn again whenever one of its
// values changes, with the same few letters.
struct PanelText::Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::unordered_map<char32_t, Glyph> glyphs;

    const Glyph& Letter(char32_t c) {
        auto [entry, added] = glyphs.try_emplace(c);
        Glyph& glyph = entry->second;
        if (!added || FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) return glyph;
        const FT_GlyphSlot slot = face->glyph;
        glyph.rendered = true;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.width = static_cast<int>(slot->bitmap.width);
        glyph.rows = static_cast<int>(slot->bitmap.rows);
        glyph.advance = static_cast<int>(slot->advance.x >> 6);
        glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
        for (int row = 0; row < glyph.rows; ++row) {
            for (int column = 0; column < glyph.width; ++column) {
                glyph.coverage[static_cast<std::size_t>(row) * glyph.width + column] =
                    slot->bitmap.buffer[row * slot->bitmap.pitch + column];
            }
        }
        return glyph;
    }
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
        const Glyph& glyph = font_->Letter(c);
        if (!glyph.rendered) continue;
        for (int row = 0; row < glyph.rows; ++row) {
            const int py = baseline - glyph.top + row;
            if (py < 0 || py >= height) continue;
            for (int column = 0; column < glyph.width; ++column) {
                const int px = x + glyph.left + column;
                if (px < 0 || px >= width) continue;
                unsigned alpha = glyph.coverage[static_cast<std::size_t>(row) * glyph.width + column];
                std::uint32_t& target = pixels[static_cast<std::size_t>(py) * width + px];
                // Blend's result at no and at full cover, without its arithmetic.
                if (alpha == 0 && (target >> 24) == 0xFF) continue;
                target = alpha == 255 ? (colour | 0xFF000000u) : Blend(target, colour, alpha);
            }
        }
        x += glyph.advance;
    }
}

int PanelText::Width(const std::string& text) {
    std::u32string letters;
    if (font_->face == nullptr || !DecodeUtf8(text, &letters)) return 0;
    int width = 0;
    for (char32_t c : letters) {
        const Glyph& glyph = font_->Letter(c);
        if (glyph.rendered) width += glyph.advance;
    }
    return width;
}

std::vector<std::string> PanelText::Wrap(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    // The letters of a word as UTF-8 pieces, so that a long one is broken
    // between letters and never inside one.
    auto letters_of = [](const std::string& word) {
        std::vector<std::string> pieces;
        for (std::size_t i = 0; i < word.size();) {
            std::size_t n = 1;
            while (i + n < word.size() && (static_cast<unsigned char>(word[i + n]) & 0xC0) == 0x80) ++n;
            pieces.push_back(word.substr(i, n));
            i += n;
        }
        return pieces;
    };
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        const std::string joined = line.empty() ? word : line + " " + word;
        if (Width(joined) <= width) {
            line = joined;
            continue;
        }
        if (!line.empty()) lines.push_back(std::exchange(line, {}));
        for (const std::string& letter : letters_of(word)) {
            if (!line.empty() && Width(line + letter) > width) lines.push_back(std::exchange(line, {}));
            line += letter;
        }
    }
    lines.push_back(line);
    return lines;
}

}  // namespace emulator
