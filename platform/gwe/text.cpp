/*
 * Measures and draws text with one FreeType face, falling back to fixed cell sizes when the font
 * cannot be used. Metrics and rendered glyphs are cached by pixel size, so each is worked out once
 * and later calls only look it up. Width and Draw both move by the same cached advances, so
 * measured and drawn text agree. The face holds a single current size, which is why SelectSize
 * must precede any use of it.
 */
#include "platform/gwe/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

#ifndef TVT_FONT_PATH
#define TVT_FONT_PATH "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

namespace handheld::gwe {

namespace {
FT_Library AsLibrary(void* p) { return static_cast<FT_Library>(p); }
FT_Face AsFace(void* p) { return static_cast<FT_Face>(p); }
}  // namespace

FontEngine::FontEngine() {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return;
    // Stored before the face is opened, so the destructor still frees the library if the font
    // fails to load.
    library_ = library;
    FT_Face face = nullptr;
    if (FT_New_Face(library, TVT_FONT_PATH, 0, &face) != 0) return;
    face_ = face;
}

FontEngine::~FontEngine() {
    // The face belongs to the library, so it has to be released first.
    if (face_ != nullptr) FT_Done_Face(AsFace(face_));
    if (library_ != nullptr) FT_Done_FreeType(AsLibrary(library_));
}

bool FontEngine::SelectSize(int pixel_size) {
    if (!Available()) return false;
    // Skips FreeType when the size is already current. The remembered size changes only after a
    // successful call, so it matches what the face really has.
    if (selected_size_ == pixel_size) return true;
    if (FT_Set_Pixel_Sizes(AsFace(face_), 0, static_cast<FT_UInt>(pixel_size)) != 0) return false;
    selected_size_ = pixel_size;
    return true;
}

TextMetrics FontEngine::Metrics(int pixel_size) {
    pixel_size = std::clamp(pixel_size, 1, 200);
    auto found = metrics_.find(pixel_size);
    if (found != metrics_.end()) return found->second;
    TextMetrics metrics;
    if (SelectSize(pixel_size)) {
        const FT_Size_Metrics& size = AsFace(face_)->size->metrics;
        // FreeType gives these in 1/64 pixel, hence the shifts. The descender is negative below
        // the baseline, so -192 becomes a descent of 3.
        metrics.ascent = static_cast<int>(size.ascender >> 6);
        metrics.descent = static_cast<int>(-(size.descender >> 6));
        metrics.height = metrics.ascent + metrics.descent;
        metrics.max_width = static_cast<int>(size.max_advance >> 6);
        int total = 0;
        for (char16_t c = u'A'; c <= u'Z'; ++c) total += Advance(pixel_size, c);
        for (char16_t c = u'a'; c <= u'z'; ++c) total += Advance(pixel_size, c);
        // The mean over the 52 basic Latin letters, rounded to nearest: a total of 400 gives 426 /
        // 52 = 8.
        metrics.average_width = (total + 26) / 52;
    } else {
        // Without the font: fixed cells, so that layout still works.
        metrics.height = pixel_size + pixel_size / 4;
        metrics.ascent = pixel_size;
        metrics.descent = metrics.height - metrics.ascent;
        metrics.average_width = std::max(1, pixel_size / 2);
        metrics.max_width = pixel_size;
    }
    metrics_[pixel_size] = metrics;
    return metrics;
}

// Expects a size already clamped to 1 to 200, as Advance and Draw pass it; the raw value is part
// of the cache key.
const FontEngine::Glyph& FontEngine::GlyphOf(int pixel_size, char16_t character) {
    auto key = std::make_pair(pixel_size, character);
    auto found = glyphs_.find(key);
    if (found != glyphs_.end()) return found->second;
    Glyph glyph;
    if (SelectSize(pixel_size)) {
        FT_Face face = AsFace(face_);
        // Surrogate halves have no glyph of their own; they draw as the
        // font's missing-glyph box.
        if (FT_Load_Char(face, character, FT_LOAD_RENDER) == 0) {
            FT_GlyphSlot slot = face->glyph;
            glyph.advance = static_cast<int>(slot->advance.x >> 6);
            glyph.left = slot->bitmap_left;
            glyph.top = slot->bitmap_top;
            glyph.width = static_cast<int>(slot->bitmap.width);
            glyph.rows = static_cast<int>(slot->bitmap.rows);
            if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && glyph.width > 0 && glyph.rows > 0) {
                glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
                for (int row = 0; row < glyph.rows; ++row) {
                    // The slot's bitmap is overwritten by the next load, so the coverage is copied
                    // out. It goes row by row because the pitch can differ from the width.
                    const unsigned char* source = slot->bitmap.buffer + row * slot->bitmap.pitch;
                    std::copy(source, source + glyph.width,
                              glyph.coverage.begin() + static_cast<std::ptrdiff_t>(row) * glyph.width);
                }
            } else {
                // Without grey coverage there is nothing to blend, so the glyph draws no pixels
                // but still moves the pen by its advance.
                glyph.width = glyph.rows = 0;
            }
        }
    } else {
        glyph.advance = std::max(1, pixel_size / 2);
    }
    return glyphs_.emplace(key, std::move(glyph)).first->second;
}

int FontEngine::Advance(int pixel_size, char16_t character) {
    return GlyphOf(std::clamp(pixel_size, 1, 200), character).advance;
}

int FontEngine::Width(int pixel_size, std::u16string_view text) {
    int width = 0;
    for (char16_t c : text) width += Advance(pixel_size, c);
    return width;
}

void FontEngine::Draw(Surface& surface, int x, int y, int pixel_size, std::u16string_view text,
                      std::uint16_t color) {
    pixel_size = std::clamp(pixel_size, 1, 200);
    // `y` is the top of the line, and glyph rows are placed relative to the baseline.
    int baseline = y + Metrics(pixel_size).ascent;
    int red = (color >> 11) & 0x1F, green = (color >> 5) & 0x3F, blue = color & 0x1F;
    for (char16_t c : text) {
        const Glyph& glyph = GlyphOf(pixel_size, c);
        for (int row = 0; row < glyph.rows; ++row) {
            int py = baseline - glyph.top + row;
            for (int column = 0; column < glyph.width; ++column) {
                int alpha = glyph.coverage[static_cast<std::size_t>(row) * glyph.width + column];
                if (alpha == 0) continue;
                int px = x + glyph.left + column;
                if (!surface.MayDraw(px, py)) continue;
                std::uint16_t under = surface.Get(px, py);
                int ur = (under >> 11) & 0x1F, ug = (under >> 5) & 0x3F, ub = under & 0x1F;
                // Blends in the 565 channel ranges, with 127 added to round: red 31 over 0 at
                // coverage 128 gives (3968 + 127) / 255 = 16. Full coverage yields the text colour
                // exactly.
                int r = (red * alpha + ur * (255 - alpha) + 127) / 255;
                int g = (green * alpha + ug * (255 - alpha) + 127) / 255;
                int b = (blue * alpha + ub * (255 - alpha) + 127) / 255;
                surface.Put(px, py, static_cast<std::uint16_t>((r << 11) | (g << 5) | b));
            }
        }
        x += glyph.advance;
    }
}

}  // namespace handheld::gwe
