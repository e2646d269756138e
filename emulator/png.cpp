/*
 * Converts the screen's RGB565 pixels into packed RGB bytes and moves such bytes to and from PNG
 * files through libpng. ScreenRgb gives the row layout that WritePng takes and the longer ReadPng
 * returns: three bytes a pixel, no padding between rows. Writing uses libpng's classic interface,
 * whose errors jump back to a setjmp; reading uses the png_image interface, whose errors are
 * return values with a message. No state is kept between calls.
 */
#include "emulator/png.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <png.h>
#include <unistd.h>

#include <cstdio>

#include "emulator/output_file.h"

namespace emulator {

std::vector<std::uint8_t> ScreenRgb(const handheld::DisplayMemory& display) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(display.width) * display.height * 3);
    std::size_t at = 0;
    for (int y = 0; y < display.height; ++y) {
        // The stride counts bytes, not pixels, so the row's address is worked out on a byte
        // pointer before the row is read as 16-bit pixels.
        const auto* row = reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(display.pixels) +
                                                                  static_cast<std::ptrdiff_t>(y) * display.stride);
        for (int x = 0; x < display.width; ++x) {
            std::uint16_t pixel = row[x];
            int red = pixel >> 11, green = (pixel >> 5) & 0x3F, blue = pixel & 0x1F;
            // Repeating the top bits makes full intensity reach 255: a 5-bit 31 becomes 248 | 7 =
            // 255 and 16 becomes 128 | 4 = 132, while the 6-bit green 63 becomes 252 | 3 = 255.
            rgb[at++] = static_cast<std::uint8_t>(red << 3 | red >> 2);
            rgb[at++] = static_cast<std::uint8_t>(green << 2 | green >> 4);
            rgb[at++] = static_cast<std::uint8_t>(blue << 3 | blue >> 2);
        }
    }
    return rgb;
}

bool WritePng(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgb,
              std::string* error) {
    // Checked before the file is opened, so a wrong size leaves it untouched. The row pointers
    // below rely on this exact length.
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3) {
        *error = "no picture to write";
        return false;
    }
    // Only a regular file is written; a FIFO in its place would hold the
    // open (emulator/output_file.h).
    int fd = OpenOutputFile(path, error);
    if (fd < 0) return false;
    // Once fdopen succeeds the stream owns the descriptor and fclose closes both; when it fails,
    // the descriptor must still be closed by hand.
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        *error = WriteFailure(path, errno);
        ::close(fd);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = png != nullptr && info != nullptr;
    // libpng reports its failures by longjmp; nothing with a destructor lives
    // between here and the end of the writing.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) {
            png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3);
        }
        png_write_end(png, nullptr);
    } else {
        // Reached when libpng's structures could not be made, or when setjmp returns a second time
        // after an error in the writing. Both go on to the shared cleanup below.
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    // A full disk shows in the stream's error flag or at the close.
    int code = std::ferror(file) ? EIO : 0;
    // The close runs whatever happened before, and its errno replaces the EIO, being the more
    // exact reason.
    if (std::fclose(file) != 0) code = errno;
    if (code != 0) ok = false;
    if (!ok) *error = "cannot write " + path.string() + (code != 0 ? std::string(": ") + std::strerror(code) : "");
    return ok;
}

bool ReadPng(const std::filesystem::path& path, int* width, int* height, std::vector<std::uint8_t>* rgb) {
    // PNG's own largest side: 2^31 - 1.
    std::string error;
    // The reason for a failure is dropped here.
    return ReadPng(path, 0x7FFFFFFF, 0x7FFFFFFF, width, height, rgb, &error);
}

bool ReadPng(const std::filesystem::path& path, int largest_width, int largest_height, int* width, int* height,
             std::vector<std::uint8_t>* rgb, std::string* error) {
    // Not blocking in open (a FIFO without a writer would wait there), and
    // only a regular file: a FIFO or a device is no picture.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // The open descriptor is examined, not the path, so the file checked is the file read.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = "it is not a regular file";
        ::close(descriptor);
        return false;
    }
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr) {
        *error = std::strerror(errno);
        ::close(descriptor);
        return false;
    }
    // Closes the stream, and the descriptor with it, on each return from here on.
    struct Closer {
        std::FILE* file;
        ~Closer() { std::fclose(file); }
    } closer{file};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Reads the signature and the header chunk only.
    if (png_image_begin_read_from_stdio(&image, file) == 0) {
        *error = image.message;
        png_image_free(&image);
        return false;
    }
    // The limits are inclusive. They also keep both sides within int for the casts at the end.
    if (image.width > static_cast<png_uint_32>(largest_width) || image.height > static_cast<png_uint_32>(largest_height)) {
        *error = "the picture is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                 ", larger than " + std::to_string(largest_width) + " x " + std::to_string(largest_height);
        png_image_free(&image);
        return false;
    }
    // The header read has set the format to the file's own; setting it here asks libpng for three
    // 8-bit channels instead.
    image.format = PNG_FORMAT_RGB;
    rgb->assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 means rows packed without gaps.
    if (png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) == 0) {
        *error = image.message;
        png_image_free(&image);
        // Leaves no half-decoded picture behind; width and height are set on success alone.
        rgb->clear();
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}

}  // namespace emulator
