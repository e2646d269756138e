/*
 * Reads whole files for the script's checks and computes their SHA-256 digests. A handheld path is
 * first resolved by the handheld, and the outcome is sorted into read, absent or refused; a host
 * path is opened directly. Both then share one reader that accepts regular files alone. Digests
 * come either from bytes already in memory or from a stream read piece by piece, and both end in
 * the same hex formatting.
 */
#include "emulator/script/handheld_files.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace emulator {

namespace {

// The bytes of the regular file at `path`; O_NONBLOCK so that a FIFO put in
// its place after any check does not hold the open, and fstat refuses it.
bool ReadRegular(const std::filesystem::path& path, int extra_flags, std::string* bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags);
    if (fd < 0) return false;
    struct stat info {};
    // The type is asked of the open descriptor, so it describes the very file that is read and not
    // whatever the path names later.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    bytes->clear();
    char chunk[65536];
    while (ok) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is tried again; otherwise 0 is the end of the file and a
        // negative result a failure. After a failure `bytes` may hold part of the file.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        bytes->append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ok;
}

}  // namespace

HandheldRead ReadHandheldFile(handheld::Handheld& hh, const std::string& path, std::string* bytes,
                              std::string* error) {
    handheld::ResolvedPath file = hh.ResolveFile(path);
    // Absence is sorted out before refusals, so a missing folder becomes an ordinary reading and
    // not an error.
    if (file.error == ERROR_PATH_NOT_FOUND || file.error == ERROR_FILE_NOT_FOUND) return HandheldRead::kNoFile;
    if (file.error == ERROR_SUCCESS && file.is_special) {
        // A special file resolves without an error, so one is filled in here to send it through
        // the refusal below.
        file.error = ERROR_ACCESS_DENIED;
        file.refusal = "it is not a regular file (a FIFO, a device or a socket)";
    }
    if (file.error != ERROR_SUCCESS) {
        *error = "\"" + path + "\" is refused by the handheld's file system: " + file.refusal;
        return HandheldRead::kRefused;
    }
    if (!file.exists || file.is_directory) return HandheldRead::kNoFile;
    // O_NOFOLLOW: a link put in the file's place since it was resolved is
    // not followed either.
    if (!ReadRegular(file.host, O_NOFOLLOW, bytes)) return HandheldRead::kNoFile;
    return HandheldRead::kRead;
}

bool ReadWhole(const std::filesystem::path& path, std::string* bytes) { return ReadRegular(path, 0, bytes); }

namespace {

std::string DigestHex(sha256_ctx* context) {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(context, sizeof digest, digest);
    std::string hex;
    for (std::uint8_t byte : digest) {
        // Two digits and the terminating NUL; the zero padding turns byte 10 into "0a", which
        // keeps the length at 64.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    return DigestHex(&context);
}

bool Sha256HexOfFile(const std::filesystem::path& path, std::string* hex) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    sha256_ctx context;
    sha256_init(&context);
    char piece[16384];
    // The last short piece makes read() fail but still leaves a count. A file of 20000 bytes gives
    // 16384, then 3616, then 0, which ends the loop.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        sha256_update(&context, static_cast<std::size_t>(in.gcount()), reinterpret_cast<const std::uint8_t*>(piece));
    }
    // The loop ends the same way at the end of the file and on an input error; badbit tells them
    // apart, and `hex` is left untouched on failure.
    if (in.bad()) return false;
    *hex = DigestHex(&context);
    return true;
}

}  // namespace emulator
