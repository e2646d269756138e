/*
 * Writes the files a script asks for, after making the folders above them. OpenForWriting and
 * WriteBytes both go through MakeParentFolders first and stop if it fails, leaving its message in
 * error. WithinFolder is a separate check on resolved paths and changes nothing on disk.
 */
#include "emulator/script/host_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace emulator {

namespace {

std::string SystemReason(int code) { return std::strerror(code); }

}  // namespace

bool MakeParentFolders(const std::string& path, std::string* error) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name such as "a.png" has no parent part, so there is nothing to make.
    if (parent.empty()) return true;
    std::error_code code;
    std::filesystem::create_directories(parent, code);
    if (!code && std::filesystem::is_directory(parent, code)) return true;
    *error = "cannot make the folder " + parent.string() + " for " + path + ": " +
             (code ? code.message() : SystemReason(ENOTDIR));
    return false;
}

std::unique_ptr<OutputFile> OpenForWriting(const std::string& path, std::string* error) {
    if (!MakeParentFolders(path, error)) return nullptr;
    return OutputFile::Open(path, error);
}

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
    if (!MakeParentFolders(path, error)) return false;
    int fd = OpenOutputFile(path, error);
    if (fd < 0) return false;
    int code = 0;
    WriteAll(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size(), &code);
    // The descriptor is closed even after a failed write, and close can report an error of its
    // own; the write's error comes first and is kept.
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code == 0) return true;
    *error = WriteFailure(path, code);
    return false;
}

bool WithinFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code code;
    std::filesystem::path inner = std::filesystem::weakly_canonical(std::filesystem::absolute(path, code), code);
    std::filesystem::path outer = std::filesystem::weakly_canonical(folder, code);
    if (code) return false;
    // Whole components are compared, not characters: /a/b/c lies in /a/b, but /a/bc does not.
    auto [end_outer, end_inner] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    // A trailing separator leaves an empty last component.
    return end_outer == outer.end() || (std::next(end_outer) == outer.end() && end_outer->empty());
}

}  // namespace emulator
