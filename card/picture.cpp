#include "card/picture.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace card {

namespace {

// A 5 x 7 character generator: each glyph is seven rows, bit 4 the leftmost.
struct Glyph {
    char character;
    std::array<std::uint8_t, 7> rows;
};

constexpr Glyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'\'', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
};

const Glyph* FindGlyph(char c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.character == c) return &glyph;
    }
    return nullptr;  // space and anything unknown draw nothing
}

// UTF-8 as code points; a byte that starts no valid sequence is one cell of
// its own (drawn as nothing), so text never goes out of step.
std::vector<char32_t> Letters(const std::string& text) {
    std::vector<char32_t> letters;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t extra = byte < 0x80 ? 0 : (byte & 0xE0) == 0xC0 ? 1 : (byte & 0xF0) == 0xE0 ? 2 : (byte & 0xF8) == 0xF0 ? 3 : 9;
        char32_t code = extra == 0 ? byte : extra == 1 ? (byte & 0x1F) : extra == 2 ? (byte & 0x0F) : (byte & 0x07);
        if (extra == 9) extra = 0;  // a stray byte: its own cell, below
        const bool stray = byte >= 0x80 && extra == 0;
        bool whole = !stray && i + extra < text.size();
        for (std::size_t k = 1; whole && k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (!whole || code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            letters.push_back(0xFFFD);
            ++i;
            continue;
        }
        letters.push_back(code);
        i += extra + 1;
    }
    return letters;
}

// A letter beyond the generator's own (an accented capital, a Cyrillic or
// Greek letter) from the DejaVu font, rendered large and reduced to the 5 x 7
// cell over its own height, so an accented capital is squeezed to keep its
// mark. Each letter is rendered once and kept.
const std::array<std::uint8_t, 7>* FontGlyphRows(char32_t letter) {
    static std::mutex mutex;
    static std::map<char32_t, std::optional<std::array<std::uint8_t, 7>>> cache;
    std::lock_guard<std::mutex> guard(mutex);
    auto found = cache.find(letter);
    if (found != cache.end()) return found->second ? &*found->second : nullptr;
    std::optional<std::array<std::uint8_t, 7>>& entry = cache[letter];
    constexpr int kPixels = 28;  // the em, in rendered pixels
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, TVT_FONT_FILE, 0, &face) == 0 &&
        FT_Set_Pixel_Sizes(face, 0, kPixels) == 0 && FT_Get_Char_Index(face, letter) != 0 &&
        FT_Load_Char(face, letter, FT_LOAD_RENDER) == 0) {
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        // The cell: 7 rows over the glyph's own height (its marks included),
        // 5 columns across its advance.
        const int height = std::max(1, static_cast<int>(bitmap.rows));
        const int advance = std::max(1, static_cast<int>(face->glyph->advance.x >> 6));
        std::array<std::uint8_t, 7> rows{};
        for (int row = 0; row < 7; ++row) {
            for (int column = 0; column < 5; ++column) {
                int covered = 0, total = 0;
                for (int y = row * height / 7; y < std::max(row * height / 7 + 1, (row + 1) * height / 7); ++y) {
                    for (int x = column * advance / 5; x < (column + 1) * advance / 5; ++x) {
                        int bx = x - face->glyph->bitmap_left;
                        ++total;
                        if (bx >= 0 && y < height && bx < static_cast<int>(bitmap.width)) {
                            covered += bitmap.buffer[y * bitmap.pitch + bx];
                        }
                    }
                }
                if (total > 0 && covered > total * 255 * 3 / 10) {
                    rows[static_cast<std::size_t>(row)] |= static_cast<std::uint8_t>(0x10 >> column);
                }
            }
        }
        entry = rows;
    }
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
    return entry ? &*entry : nullptr;
}

const std::array<std::uint8_t, 7>* GlyphRows(char32_t letter) {
    if (letter < 0x80) {
        const Glyph* glyph = FindGlyph(static_cast<char>(letter));
        return glyph != nullptr ? &glyph->rows : nullptr;
    }
    return FontGlyphRows(letter);
}

// Draws into a picture the caller owns, so that one field after another
// reuses its storage. Every picture kind covers every sample, so nothing of
// the last field shows through.
struct Canvas {
    Picture& picture;
    Canvas(Picture& target, int columns, int rows) : picture(target) {
        picture.columns = std::max(columns, 0);
        picture.rows = std::max(rows, 0);
        picture.samples.resize(static_cast<std::size_t>(picture.columns) * picture.rows);
    }
    Sample* Row(int y) { return picture.samples.data() + static_cast<std::size_t>(y) * picture.columns; }
    // A rectangle, clipped to the picture.
    void Fill(int left, int top, int width, int height, Sample sample) {
        int x0 = std::max(left, 0), x1 = std::min(left + width, picture.columns);
        int y0 = std::max(top, 0), y1 = std::min(top + height, picture.rows);
        if (x0 >= x1) return;
        for (int y = y0; y < y1; ++y) std::fill(Row(y) + x0, Row(y) + x1, sample);
    }
    // Every row the same as row 0.
    void RepeatFirstRow() {
        for (int y = 1; y < picture.rows; ++y) std::copy(Row(0), Row(0) + picture.columns, Row(y));
    }
    // Text at `scale` times the character cell, with a dark box behind it.
    // The text is UTF-8; each letter takes one cell.
    void Text(const std::string& text, int left, int top, int scale, Sample ink) {
        std::vector<char32_t> letters = Letters(text);
        int width = static_cast<int>(letters.size()) * 6 * scale + scale;
        Fill(left - scale, top - scale, width + scale, 9 * scale, ToSample({0, 0, 0}));
        for (std::size_t i = 0; i < letters.size(); ++i) {
            const std::array<std::uint8_t, 7>* rows = GlyphRows(letters[i]);
            if (rows == nullptr) continue;
            for (int row = 0; row < 7; ++row) {
                for (int column = 0; column < 5; ++column) {
                    if (((*rows)[static_cast<std::size_t>(row)] >> (4 - column)) & 1) {
                        Fill(left + (static_cast<int>(i) * 6 + column) * scale, top + row * scale, scale, scale, ink);
                    }
                }
            }
        }
    }
    // A text centred across the picture.
    void CentredText(const std::string& text, int top, int scale, Sample ink) {
        int width = static_cast<int>(Letters(text).size()) * 6 * scale;
        Text(text, (picture.columns - width) / 2, top, scale, ink);
    }
};

int TextScale(int columns) { return std::max(1, columns / 120); }

std::string Clock(handheld::Micros time) {
    unsigned long long tenths = time / 100000;
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu.%llu", tenths / 600 % 60, tenths / 10 % 60, tenths % 10);
    return text;
}

// Something that moves: a white block crossing the picture once every four seconds.
void MovingBlock(Canvas& canvas, handheld::Micros time, int top, int size) {
    int travel = std::max(1, canvas.picture.columns - size);
    int x = static_cast<int>((time / 1000) % 4000 * static_cast<unsigned long long>(travel) / 4000);
    canvas.Fill(x, top, size, size, ToSample({255, 255, 255}));
}

constexpr Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                          {235, 16, 235}, {235, 16, 16},   {16, 16, 235},   {16, 16, 16}};

// Diagonal stripes of a moving picture: sample n = x + y - shift is light
// when the quotient n / 16, rounded towards zero, is even. Rounding towards
// zero makes the stripe across n = 0 one sample short of two widths; the
// picture has always looked so. Returns the first n after `n` whose quotient
// differs.
int StripeEnd(int n) {
    int quotient = n / 16;
    if (n >= 0) return (quotient + 1) * 16;
    return quotient == 0 ? 16 : quotient * 16 + 1;
}
bool LightStripe(int n) { return (n / 16 % 2 + 2) % 2 == 0; }

// The motion picture's line of diagonals, kept from field to field by each
// thread that draws.
std::vector<Sample>& MotionDiagonals() {
    thread_local std::vector<Sample> diagonals;
    return diagonals;
}

}  // namespace

Sample ToSample(Rgb colour) {
    double r = colour.red, g = colour.green, b = colour.blue;
    double y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
    double u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
    double v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
    auto clamp = [](double value) { return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0)); };
    return Sample{clamp(y), clamp(u), clamp(v)};
}

void DrawStation(const Station& station, int columns, int rows, handheld::Micros time, Picture* picture) {
    if (station.picture == PictureKind::kVideo || station.picture == PictureKind::kImage) {
        // A file's picture as it is, without the test pattern's letters; a
        // file that stopped decoding sends nothing but noise.
        if (station.media != nullptr) {
            if (!station.media->Draw(columns, rows, time, picture)) {
                DrawSnow(columns, rows, static_cast<std::uint32_t>(time / 20000), picture);
            }
            return;
        }
        Canvas canvas(*picture, columns, rows);
        canvas.Fill(0, 0, canvas.picture.columns, canvas.picture.rows, ToSample({0, 0, 0}));
        canvas.CentredText(station.name, canvas.picture.rows / 6, TextScale(columns), ToSample({255, 255, 255}));
        return;
    }
    Canvas canvas(*picture, columns, rows);
    int scale = TextScale(columns);
    switch (station.picture) {
        case PictureKind::kBars: {
            // The bars' colours converted once; one row drawn, the rest copied.
            static const std::array<Sample, 8> kBarSamples = [] {
                std::array<Sample, 8> samples;
                for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = ToSample(kBars[i]);
                return samples;
            }();
            if (canvas.picture.rows == 0) break;
            Sample* row = canvas.Row(0);
            for (int x = 0; x < canvas.picture.columns; ++x) {
                row[x] = kBarSamples[static_cast<std::size_t>(std::min(7, x * 8 / std::max(1, canvas.picture.columns)))];
            }
            canvas.RepeatFirstRow();
            break;
        }
        case PictureKind::kSolid: {
            Rgb colour{static_cast<std::uint8_t>(station.colour >> 16), static_cast<std::uint8_t>(station.colour >> 8),
                       static_cast<std::uint8_t>(station.colour)};
            canvas.Fill(0, 0, canvas.picture.columns, std::min(1, canvas.picture.rows), ToSample(colour));
            canvas.RepeatFirstRow();
            break;
        }
        case PictureKind::kMotion: {
            // Diagonal stripes drifting to the right, one stripe width a second.
            int shift = static_cast<int>(time / 1000 * 16 / 1000);
            const Sample light_stripe = ToSample({40, 90, 200});
            const Sample dark_stripe = ToSample({200, 120, 30});
            // Sample (x, y) depends on x + y alone: one line of every
            // diagonal drawn whole stripes at a time, and each row copied
            // from it, one sample further along than the row above.
            const int columns = canvas.picture.columns;
            if (columns > 0 && canvas.picture.rows > 0) {
                std::vector<Sample>& diagonals = MotionDiagonals();
                diagonals.resize(static_cast<std::size_t>(columns) + canvas.picture.rows - 1);
                const int length = static_cast<int>(diagonals.size());
                for (int k = 0; k < length;) {
                    int n = k - shift;
                    int end = std::min(length, k + (StripeEnd(n) - n));
                    std::fill(diagonals.begin() + k, diagonals.begin() + end, LightStripe(n) ? light_stripe : dark_stripe);
                    k = end;
                }
                for (int y = 0; y < canvas.picture.rows; ++y) {
                    std::copy(diagonals.begin() + y, diagonals.begin() + y + columns, canvas.Row(y));
                }
            }
            canvas.CentredText(Clock(time), canvas.picture.rows * 2 / 3, scale, ToSample({255, 255, 0}));
            break;
        }
        case PictureKind::kVideo:
        case PictureKind::kImage:
            break;  // drawn above
    }
    canvas.CentredText(station.name, canvas.picture.rows / 6, scale, ToSample({255, 255, 255}));
    MovingBlock(canvas, time, canvas.picture.rows - 6 * scale - 2, 4 * scale);
}

void DrawExternal(int columns, int rows, handheld::Micros time, Picture* picture, MediaSource* source) {
    if (source != nullptr) {
        if (!source->Draw(columns, rows, time, picture)) {
            DrawSnow(columns, rows, static_cast<std::uint32_t>(time / 20000), picture);
        }
        return;
    }
    Canvas canvas(*picture, columns, rows);
    const Sample light_square = ToSample({160, 160, 160});
    const Sample dark_square = ToSample({60, 60, 60});
    for (int y = 0; y < canvas.picture.rows; ++y) {
        Sample* row = canvas.Row(y);
        for (int x = 0; x < canvas.picture.columns; x += 20) {
            bool light = (x / 20 + y / 20) % 2 == 0;
            std::fill(row + x, row + std::min(x + 20, canvas.picture.columns), light ? light_square : dark_square);
        }
    }
    int scale = TextScale(columns);
    canvas.CentredText("AV-IN", canvas.picture.rows / 3, scale * 2, ToSample({0, 255, 0}));
    MovingBlock(canvas, time, canvas.picture.rows - 6 * scale - 2, 4 * scale);
}

void DrawSnow(int columns, int rows, std::uint32_t seed, Picture* picture) {
    Canvas canvas(*picture, columns, rows);
    std::uint32_t state = seed * 2654435761u + 1;
    for (Sample& sample : canvas.picture.samples) {
        state = state * 1664525u + 1013904223u;  // a fixed generator: the same snow on every run
        sample = Sample{static_cast<std::uint8_t>(16 + (state >> 24) % 220), 128, 128};
    }
}

Picture DrawStation(const Station& station, int columns, int rows, handheld::Micros time) {
    Picture picture;
    DrawStation(station, columns, rows, time, &picture);
    return picture;
}

Picture DrawExternal(int columns, int rows, handheld::Micros time, MediaSource* source) {
    Picture picture;
    DrawExternal(columns, rows, time, &picture, source);
    return picture;
}

Picture DrawSnow(int columns, int rows, std::uint32_t seed) {
    Picture picture;
    DrawSnow(columns, rows, seed, &picture);
    return picture;
}

}  // namespace card
