// The handheld's files as the checks read them: a handheld path under the
// file root, a whole file's bytes, its SHA-256.
#ifndef EMULATOR_SCRIPT_HANDHELD_FILES_H
#define EMULATOR_SCRIPT_HANDHELD_FILES_H

#include <filesystem>
#include <string>

#include "handheld/handheld.h"

namespace emulator {

// What a check reads of a file of the handheld's ("\Windows\x",
// "/Windows/x"), resolved by the handheld's own rule (Handheld::ResolveFile):
// never outside its root, never through a symbolic link.
enum class HandheldRead {
    kRead,     // the bytes are the file's
    kNoFile,   // nothing there, a folder, or a folder on the way missing
    kRefused,  // the handheld's file system refuses the path; `error` says why
};
HandheldRead ReadHandheldFile(handheld::Handheld& hh, const std::string& path, std::string* bytes,
                              std::string* error);

// A host file's bytes, following links but opening only a regular file (a
// FIFO or a device is never opened); false when it is none or cannot be read.
bool ReadWhole(const std::filesystem::path& path, std::string* bytes);

// 64 lower-case hex digits.
std::string Sha256Hex(const std::string& bytes);
// The same of a host file's bytes, read in pieces (a library can be large,
// and a session may start where the address space is short); false when it
// cannot be opened or read.
bool Sha256HexOfFile(const std::filesystem::path& path, std::string* hex);

}  // namespace emulator

#endif
