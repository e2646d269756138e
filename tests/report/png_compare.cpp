// png_compare SEEN REFERENCE TOLERANCE MAX_PERMILLE [DIFFERENCE]
// Compares two PNG pictures of any colour type as 8-bit RGB: a pixel differs
// when one of its channels differs by more than TOLERANCE (0 to 255). Exit 0
// when both are the same size and at most MAX_PERMILLE of a thousand pixels
// differ, 1 otherwise, 2 when a picture cannot be read. With DIFFERENCE the
// differing pixels are written there in red over a grey copy of SEEN.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

bool Read(const char* path, Picture* picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "png_compare: %s: %s\n", path, image.message);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    picture->width = static_cast<int>(image.width);
    picture->height = static_cast<int>(image.height);
    picture->rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "png_compare: %s: %s\n", path, image.message);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: png_compare SEEN REFERENCE TOLERANCE MAX_PERMILLE [DIFFERENCE]\n");
        return 2;
    }
    Picture seen, reference;
    if (!Read(argv[1], &seen) || !Read(argv[2], &reference)) return 2;
    if (seen.width != reference.width || seen.height != reference.height) {
        std::printf("sizes differ: %dx%d against %dx%d\n", seen.width, seen.height, reference.width, reference.height);
        return 1;
    }
    const int tolerance = std::atoi(argv[3]);
    const double max_permille = std::atof(argv[4]);
    std::vector<unsigned char> difference(seen.rgb.size());
    long differing = 0;
    const long pixels = static_cast<long>(seen.width) * seen.height;
    for (long i = 0; i < pixels; ++i) {
        bool differs = false;
        for (int c = 0; c < 3; ++c) differs |= std::abs(seen.rgb[i * 3 + c] - reference.rgb[i * 3 + c]) > tolerance;
        differing += differs;
        const unsigned char grey = static_cast<unsigned char>((seen.rgb[i * 3] + seen.rgb[i * 3 + 1] + seen.rgb[i * 3 + 2]) / 6 + 128);
        difference[i * 3] = differs ? 255 : grey;
        difference[i * 3 + 1] = differs ? 0 : grey;
        difference[i * 3 + 2] = differs ? 0 : grey;
    }
    const double permille = pixels == 0 ? 0 : 1000.0 * static_cast<double>(differing) / static_cast<double>(pixels);
    std::printf("%ld of %ld pixels differ by more than %d (%.2f per mille, at most %.2f allowed)\n", differing, pixels,
                tolerance, permille, max_permille);
    if (argc == 6) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(seen.width);
        image.height = static_cast<png_uint_32>(seen.height);
        image.format = PNG_FORMAT_RGB;
        if (!png_image_write_to_file(&image, argv[5], 0, difference.data(), 0, nullptr)) {
            std::fprintf(stderr, "png_compare: %s: %s\n", argv[5], image.message);
        }
    }
    return permille <= max_permille ? 0 : 1;
}
