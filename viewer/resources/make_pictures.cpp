// Draws ZelvoView's pictures as 24-bit .bmp files for the resource script:
// the two backgrounds (title strip, picture area, control panel; the second
// with the MUTE mark) and the twelve button pairs, lettered with FreeType.
//
//   make_pictures <font.ttf> <output folder>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Colour {
    std::uint8_t red, green, blue;
};

constexpr Colour kBlue{0, 0, 255}, kBlack{0, 0, 0}, kYellow{255, 255, 0}, kRed{255, 0, 0},
    kWhite{255, 255, 255}, kGrey{102, 102, 102};

// Pixels lie row by row from the top, with (x, y) at y * width + x. Fill leaves out its right and
// bottom edges and clips to the picture, so a rectangle may reach past it.
struct Picture {
    int width, height;
    std::vector<Colour> pixels;
    Picture(int w, int h, Colour fill) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), fill) {}
    void Fill(int left, int top, int right, int bottom, Colour colour) {
        for (int y = std::max(top, 0); y < std::min(bottom, height); ++y) {
            for (int x = std::max(left, 0); x < std::min(right, width); ++x) {
                pixels[static_cast<std::size_t>(y * width + x)] = colour;
            }
        }
    }
};

struct Box {
    int left, top, right, bottom;  // right and bottom exclusive
};

// Shared by Measure and Letter, and loaded by main before the first picture is drawn. Both
// functions change its current size and glyph, so neither can count on what the other left there.
FT_Face face = nullptr;

struct Extent {
    int width = 0, top = 0, bottom = 0;  // top and bottom relative to the baseline, downward positive
};

// Returns the summed advances as the width and the highest and lowest inked rows over all glyphs.
// Characters that fail to load are skipped here and in Letter alike, so the measured and drawn
// widths agree.
Extent Measure(const std::string& text, int pixels) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
    Extent extent;
    // Start values beyond any real glyph at these sizes, so the first inked glyph replaces both.
    extent.top = 1000;
    extent.bottom = -1000;
    int pen = 0;
    for (unsigned char c : text) {
        if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        if (slot->bitmap.rows > 0) {
            // FreeType counts bitmap_top upward from the baseline, hence the minus sign. A glyph
            // with bitmap_top 8 and 10 rows spans -8 to 2, so two rows hang below the baseline.
            extent.top = std::min(extent.top, -slot->bitmap_top);
            extent.bottom = std::max(extent.bottom, -slot->bitmap_top + static_cast<int>(slot->bitmap.rows));
        }
        // The advance is in 64ths of a pixel: 448 becomes 7.
        pen += static_cast<int>(slot->advance.x >> 6);
    }
    extent.width = pen;
    // Text without ink, such as spaces, never touched the start values and gets a height of 0.
    if (extent.top > extent.bottom) extent.top = extent.bottom = 0;
    return extent;
}

// Letters `text` centred in `box` at the largest size up to `pixels` that
// fits, each pixel set where the glyph's coverage is at least half, clipped
// to the box.
void Letter(Picture& picture, const std::string& text, Box box, int pixels, Colour colour) {
    Extent extent;
    // Sizes are tried downward until width and height both fit. Size 4 is the floor and is taken
    // without a check; whatever still overhangs is cut off at the box.
    for (; pixels > 4; --pixels) {
        extent = Measure(text, pixels);
        if (extent.width <= box.right - box.left && extent.bottom - extent.top <= box.bottom - box.top) break;
    }
    // Needed when the loop ran down to 4 or never ran, as the face then still has another size.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
    int penX = box.left + (box.right - box.left - extent.width) / 2;
    // Centres the inked rows, not the font's line height. In a box from 1 to 14, ink from -8 to 0
    // leaves 5 spare rows, so the baseline is 1 + 2 + 8 = 11 and the ink starts at row 3.
    int baseline = box.top + (box.bottom - box.top - (extent.bottom - extent.top)) / 2 - extent.top;
    for (unsigned char c : text) {
        if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        for (unsigned row = 0; row < slot->bitmap.rows; ++row) {
            for (unsigned column = 0; column < slot->bitmap.width; ++column) {
                // Rows are stepped by pitch, not width, because a glyph bitmap's rows may be
                // padded.
                unsigned char coverage = slot->bitmap.buffer[row * static_cast<unsigned>(slot->bitmap.pitch) + column];
                int x = penX + slot->bitmap_left + static_cast<int>(column);
                int y = baseline - slot->bitmap_top + static_cast<int>(row);
                if (coverage < 128 || x < box.left || x >= box.right || y < box.top || y >= box.bottom) continue;
                // The box may itself reach outside the picture, so this second test keeps the
                // index within the pixel vector.
                if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) continue;
                picture.pixels[static_cast<std::size_t>(y * picture.width + x)] = colour;
            }
        }
        penX += static_cast<int>(slot->advance.x >> 6);
    }
}

// Low byte first, as the BMP format requires, whatever the byte order of the machine running the
// tool.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Builds the whole file in memory before opening it. Returns false when it cannot be opened, fully
// written or closed.
bool Write(const std::string& path, const Picture& picture) {
    // BMP rows are padded to a multiple of 4 bytes. A width of 73 needs 219 bytes and gets 220; a
    // width of 35 needs 105 and gets 108.
    int stride = ((picture.width * 24 + 31) / 32) * 4;
    std::vector<std::uint8_t> rows;
    for (int y = picture.height - 1; y >= 0; --y) {  // bottom-up
        std::size_t start = rows.size();
        for (int x = 0; x < picture.width; ++x) {
            const Colour& c = picture.pixels[static_cast<std::size_t>(y * picture.width + x)];
            // 24-bit BMP pixels are stored blue, green, red.
            rows.push_back(c.blue);
            rows.push_back(c.green);
            rows.push_back(c.red);
        }
        rows.resize(start + static_cast<std::size_t>(stride), 0);
    }
    std::vector<std::uint8_t> file;
    file.push_back('B');
    file.push_back('M');
    // The two headers take 14 and 40 bytes and the pixels follow directly. A 73 by 15 button has
    // 15 rows of 220 bytes, so the file is 54 + 3300 = 3354 bytes long.
    Put32(file, static_cast<std::uint32_t>(14 + 40 + rows.size()));
    Put32(file, 0);
    Put32(file, 14 + 40);
    Put32(file, 40);
    Put32(file, static_cast<std::uint32_t>(picture.width));
    // A positive height tells readers that the rows run bottom-up, which matches the loop above.
    Put32(file, static_cast<std::uint32_t>(picture.height));
    Put16(file, 1);
    Put16(file, 24);
    Put32(file, 0);  // no compression
    Put32(file, static_cast<std::uint32_t>(rows.size()));
    Put32(file, 2835);
    Put32(file, 2835);
    Put32(file, 0);
    Put32(file, 0);
    file.insert(file.end(), rows.begin(), rows.end());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // The file is closed even after a short write, and the close counts too, because buffered data
    // may fail to reach the disk only then.
    return std::fclose(out) == 0 && written;
}

// Rows 30 to 234 stay black between the two blue areas; the viewer's status line, from y 220, lies
// in that part. Both variants are drawn alike except for the mark, so swapping them on screen
// changes nothing else.
Picture Background(bool muted) {
    Picture picture(240, 320, kBlack);
    picture.Fill(0, 0, 240, 30, kBlue);     // title strip
    picture.Fill(0, 235, 240, 320, kBlue);  // control panel
    Letter(picture, "Zelvo TV", Box{8, 4, 136, 27}, 18, kYellow);
    if (muted) Letter(picture, "MUTE", Box{144, 11, 176, 19}, 12, kRed);
    return picture;
}

// Width and height have to agree with the viewer's buttonTable, where PAL Sound spans x 157 to 230
// and y 290 to 305, that is 73 by 15. The ids become part of the file names and are the picture
// numbers the viewer loads.
struct Button {
    int normal, pressed;
    int width, height;
    const char* label;
};

// The picture ids and sizes of the twelve buttons.
constexpr Button kButtons[] = {
    {125, 126, 73, 15, "PAL Sound"}, {106, 105, 65, 15, "VHF/UHF"},  {110, 109, 35, 15, "CH +"},
    {108, 107, 35, 15, "CH -"},      {114, 113, 35, 15, "F ++"},     {112, 111, 35, 15, "F --"},
    {118, 117, 30, 15, ">"},         {116, 115, 30, 15, "<"},        {123, 124, 65, 15, "Bookmark"},
    {104, 103, 65, 15, "TV/AV-IN"},  {120, 119, 65, 15, "Landscape"}, {122, 121, 65, 15, "Quality"},
};

Picture ButtonPicture(const Button& button, bool pressed) {
    Picture picture(button.width, button.height, pressed ? kBlack : kGrey);
    // The box leaves a one-pixel margin on each side, so lettering never touches the button's
    // edge.
    Letter(picture, button.label, Box{1, 1, button.width - 1, button.height - 1}, 11, pressed ? kYellow : kWhite);
    return picture;
}

}  // namespace

// Returns 2 for a wrong argument count, 1 when the font cannot be loaded or a picture cannot be
// written, and 0 otherwise. The output folder must exist already, as opening a file does not
// create it.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_pictures <font.ttf> <output folder>\n");
        return 2;
    }
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
        std::fprintf(stderr, "make_pictures: cannot load the font %s\n", argv[1]);
        return 1;
    }
    std::string folder = argv[2];
    bool ok = Write(folder + "/background.bmp", Background(false)) &&
              Write(folder + "/background_muted.bmp", Background(true));
    for (const Button& button : kButtons) {
        // Once a write has failed, ok stays false and the remaining pictures are neither drawn nor
        // written. Files finished before that stay in the folder.
        ok = ok && Write(folder + "/button_" + std::to_string(button.normal) + ".bmp", ButtonPicture(button, false));
        ok = ok && Write(folder + "/button_" + std::to_string(button.pressed) + ".bmp", ButtonPicture(button, true));
    }
    // The face goes first: closing the library also frees the faces it still owns, so the face
    // could not be released after it.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!ok) {
        std::fprintf(stderr, "make_pictures: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
