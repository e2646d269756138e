// Writes the test pictures as .bmp files: small, with a known colour at each
// corner, in the depths the loader reads (24 bits, 8-bit palette, 16 bits).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Colour {
    std::uint8_t red, green, blue;
};

constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kYellow{255, 255, 0};

// Corners: top left red, top right blue, bottom left green, bottom right
// yellow; everything else white.
Colour At(int x, int y, int width, int height) {
    bool left = x == 0, right = x == width - 1, top = y == 0, bottom = y == height - 1;
    if (top && left) return kRed;
    if (top && right) return kBlue;
    if (bottom && left) return kGreen;
    if (bottom && right) return kYellow;
    return kWhite;
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Builds the whole file in memory and returns false if opening, writing or closing it fails.
// Depths other than 24 and 16 take the palette path, whose rows hold one byte for each pixel, so
// the third depth has to be 8.
bool Write(const std::string& path, int width, int height, int bits) {
    std::vector<Colour> palette{kRed, kGreen, kBlue, kWhite, kYellow};
    std::vector<std::uint8_t> pixels;
    // Rows are rounded up to whole groups of four bytes: 7 pixels at 16 bits are 112 bits, (112 +
    // 31) / 32 = 4 groups, so 16 bytes with 14 used.
    int stride = ((width * bits + 31) / 32) * 4;
    for (int row = height - 1; row >= 0; --row) {  // bottom-up
        std::vector<std::uint8_t> line;
        for (int x = 0; x < width; ++x) {
            Colour c = At(x, row, width, height);
            if (bits == 24) {
                line.push_back(c.blue);
                line.push_back(c.green);
                line.push_back(c.red);
            } else if (bits == 16) {
                // Five bits for each colour leave the top bit clear, so white becomes 0x7FFF and
                // yellow 0x7FE0.
                std::uint32_t v = ((c.red >> 3) << 10) | ((c.green >> 3) << 5) | (c.blue >> 3);
                Put16(line, v);
            } else {
                // At returns only colours of this palette, and each is in it once, so exactly one
                // index is added per pixel. A new colour in At needs an entry here, or its pixel
                // would be left out and the row shifted.
                for (std::size_t i = 0; i < palette.size(); ++i) {
                    if (palette[i].red == c.red && palette[i].green == c.green && palette[i].blue == c.blue) {
                        line.push_back(static_cast<std::uint8_t>(i));
                    }
                }
            }
        }
        line.resize(static_cast<std::size_t>(stride), 0);
        pixels.insert(pixels.end(), line.begin(), line.end());
    }
    std::vector<std::uint8_t> info;
    Put32(info, 40);
    Put32(info, static_cast<std::uint32_t>(width));
    Put32(info, static_cast<std::uint32_t>(height));
    Put16(info, 1);
    Put16(info, static_cast<std::uint32_t>(bits));
    Put32(info, 0);
    Put32(info, static_cast<std::uint32_t>(pixels.size()));
    Put32(info, 2835);
    Put32(info, 2835);
    // The count 5 keeps the table at 20 bytes; a zero at 8 bits would mean 256 entries.
    Put32(info, bits == 8 ? static_cast<std::uint32_t>(palette.size()) : 0);
    Put32(info, 0);
    if (bits == 8) {
        for (const Colour& c : palette) {
            info.push_back(c.blue);
            info.push_back(c.green);
            info.push_back(c.red);
            info.push_back(0);
        }
    }
    std::vector<std::uint8_t> file{'B', 'M'};
    Put32(file, static_cast<std::uint32_t>(14 + info.size() + pixels.size()));
    Put32(file, 0);
    // Pixels start after the 14-byte file header, the 40-byte info header and the palette: 74 for
    // the 8-bit picture.
    Put32(file, static_cast<std::uint32_t>(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // The file is closed even after a short write, and a failed close counts too, since buffered
    // bytes may be written only then.
    return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_pictures OUTPUT_FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    // The first failure skips the remaining pictures. The folder must exist, as fopen does not
    // create it.
    bool ok = Write(folder + "/true_colour.bmp", 6, 4, 24) && Write(folder + "/palette.bmp", 5, 3, 8) &&
              Write(folder + "/sixteen.bmp", 7, 5, 16);
    return ok ? 0 : 1;
}
