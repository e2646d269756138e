// The host files a script writes. Every command that writes a file or a
// folder makes the folders above it that are missing, the way `files DIR`
// makes DIR; a folder that cannot be made, or a file that cannot be
// written, is the failure, naming the path and the system's reason. Files
// are opened as emulator/output_file.h says: only a regular file (or a new
// one) is written; a FIFO, a device, a socket or a symbolic link at the path
// is refused.
#ifndef EMULATOR_SCRIPT_HOST_FILES_H
#define EMULATOR_SCRIPT_HOST_FILES_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emulator/output_file.h"

namespace emulator {

// "cannot make the folder PARENT for PATH: reason" when it fails.
bool MakeParentFolders(const std::string& path, std::string* error);

// Opens a file for writing, truncated, after making the folders above it;
// null with "cannot write PATH: reason".
std::unique_ptr<OutputFile> OpenForWriting(const std::string& path, std::string* error);

// Writes the whole file; false with "cannot write PATH: reason".
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error);

// Whether `path` is `folder` or lies below it, links and ".." resolved as far
// as the path exists.
bool WithinFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace emulator

#endif
