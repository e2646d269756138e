// The handheld's screen as a PNG file: 8-bit RGB at the physical pixel size,
// each RGB565 channel widened by repeating its top bits. The file holds no
// time or text chunks, so the same screen gives the same bytes.
#ifndef EMULATOR_PNG_H
#define EMULATOR_PNG_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "handheld/display.h"

namespace emulator {

// Rows of 8-bit RGB triples.
std::vector<std::uint8_t> ScreenRgb(const handheld::DisplayMemory& display);

// Writes the picture as an 8-bit RGB PNG; only a regular file (or a new one)
// is written, as emulator/output_file.h says. False with "cannot write PATH:
// reason".
bool WritePng(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgb,
              std::string* error);

// Reads an 8-bit RGB PNG (as WritePng writes) back; false for anything else.
bool ReadPng(const std::filesystem::path& path, int* width, int* height, std::vector<std::uint8_t>* rgb);

// The same for a picture that may be no larger than `largest_width` x
// `largest_height` (a reference of the screen): the size in the file's header
// is checked before any pixel memory is taken, so a small file that claims a
// huge picture costs nothing. False with the reason in `error` (libpng's, with
// the system's for a file that cannot be opened, or the size found).
bool ReadPng(const std::filesystem::path& path, int largest_width, int largest_height, int* width, int* height,
             std::vector<std::uint8_t>* rgb, std::string* error);

}  // namespace emulator

#endif
