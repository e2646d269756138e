// The handheld's files as the checks read them: a handheld path under the
// file root, a whole file's bytes, its SHA-256.
#ifndef EMULATOR_SCRIPT_HANDHELD_FILES_H
#define EMULATOR_SCRIPT_HANDHELD_FILES_H

#include <filesystem>
#include <string>

#include "handheld/handheld.h"

namespace emulator {

// A path of the handheld's file system ("\Windows\x", "/Windows/x") as a
// host path under its root; false for one that would leave it or names no
// file.
bool HandheldFile(handheld::Handheld& hh, const std::string& path, std::filesystem::path* host);

// A regular file's bytes; false when it is none or cannot be read.
bool ReadWhole(const std::filesystem::path& path, std::string* bytes);

// 64 lower-case hex digits.
std::string Sha256Hex(const std::string& bytes);

}  // namespace emulator

#endif
