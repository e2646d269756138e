/*
 * Loads and saves the card's flash image, and checks beforehand that its folder can be written.
 * Loading sorts what it finds into absent, damaged, unusable or loaded, and fills the caller's
 * words only in the last case. An image of the wrong size is renamed aside rather than
 * overwritten. Saving writes a second file in the same folder, flushes it and renames it over the
 * image, so an interruption before the rename leaves the earlier image in place. Failures are
 * returned with a reason text instead of being thrown.
 */
#include "emulator/state_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "card/flash.h"
#include "emulator/output_file.h"

namespace emulator {

namespace {

std::string SystemReason(int error) { return std::strerror(error); }

// What a file that is not a regular one is, for a message.
const char* KindOf(mode_t mode) {
    // The mode must come from lstat, as in LoadFlashImage; stat would follow a link and the link
    // case could not occur.
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Closes the descriptor when it goes out of scope.
struct Descriptor {
    // Negative means nothing is held, which covers both a failed open and a descriptor given up
    // through Release.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // Hands the descriptor to the caller, who must close it; the destructor then does nothing.
    // SaveFlashImage uses this to see the result of close.
    int Release() {
        int released = fd;
        fd = -1;
        return released;
    }
};

// A free name beside `path` for a damaged image: ".damaged", then ".damaged.1"
// and on, so that an earlier damaged image is never replaced.
std::filesystem::path DamagedName(const std::filesystem::path& path) {
    // A bare file name has no parent path, and an empty folder would not name the current one.
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    for (int number = 0; number < 1000; ++number) {
        std::string name = kFlashImageDamagedName;
        if (number > 0) name += "." + std::to_string(number);
        struct stat info {};
        // Only ENOENT proves a name free. Because lstat does not follow links, a dangling link
        // counts as taken, and any other error moves on to the next number.
        if (::lstat((folder / name).c_str(), &info) != 0 && errno == ENOENT) return folder / name;
    }
    // An empty path tells the caller that all 1000 names, the plain one and numbers 1 to 999, were
    // passed over.
    return {};
}

}  // namespace

bool CheckWritableFolder(const std::filesystem::path& folder, std::string* reason) {
    // mkstemp replaces the six X characters in this string, so it must be modifiable, and the
    // later unlink uses the name actually made.
    std::string probe = (folder / ".write-check-XXXXXX").string();
    int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        *reason = SystemReason(errno);
        return false;
    }
    int error = 0;
    // Writing a byte tests more than creation does, since a full disk may still allow an empty
    // file. The error is kept in a local because the close and unlink that follow can change
    // errno.
    bool ok = WriteAll(fd, "x", 1, &error);
    ::close(fd);
    ::unlink(probe.c_str());
    if (!ok) *reason = SystemReason(error);
    return ok;
}

ImageResult LoadFlashImage(const std::filesystem::path& path, std::vector<std::uint16_t>* words) {
    ImageResult result;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // The result keeps its initial outcome and `words` is left untouched.
        if (errno == ENOENT) return result;  // a new card
        result.outcome = ImageLoad::kUnusable;
        result.message = "flash image " + path.string() + " cannot be examined: " + SystemReason(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.outcome = ImageLoad::kUnusable;
        result.message = "flash image " + path.string() + " is " + KindOf(info.st_mode) +
                         ", not a file of " + std::to_string(card::Flash::kImageBytes) + " bytes";
        return result;
    }
    if (static_cast<std::uint64_t>(info.st_size) != card::Flash::kImageBytes) {
        // Cut short or padded: the card it stood for is damaged. Kept aside,
        // never read, never overwritten.
        std::filesystem::path aside = DamagedName(path);
        // An empty name skips the rename, so errno is put in the message only when rename itself
        // failed.
        if (aside.empty() || ::rename(path.c_str(), aside.c_str()) != 0) {
            result.outcome = ImageLoad::kUnusable;
            result.message = "flash image " + path.string() + " is " + std::to_string(info.st_size) + " bytes, not " +
                             std::to_string(card::Flash::kImageBytes) + ", and cannot be moved aside: " +
                             (aside.empty() ? std::string("too many damaged images") : SystemReason(errno));
            return result;
        }
        result.outcome = ImageLoad::kDamaged;
        result.message = "flash image " + path.string() + " is " + std::to_string(info.st_size) + " bytes, not " +
                         std::to_string(card::Flash::kImageBytes) + "; kept as " + aside.filename().string() +
                         ", the card starts erased";
        return result;
    }
    // O_NONBLOCK and O_NOFOLLOW: should the file have been swapped for a
    // FIFO or a link since lstat, the open neither waits nor follows.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat opened {};
    // Repeats the type and size checks on the open descriptor, because the path may have come to
    // name another file since lstat.
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        static_cast<std::uint64_t>(opened.st_size) != card::Flash::kImageBytes) {
        result.outcome = ImageLoad::kUnusable;
        result.message = "flash image " + path.string() + " cannot be read: " +
                         (file.fd < 0 ? SystemReason(errno) : std::string("it changed while it was opened"));
        return result;
    }
    std::vector<std::uint8_t> bytes(card::Flash::kImageBytes);
    std::size_t got = 0;
    while (got < bytes.size()) {
        // read may return less than asked: after 100000 of 131072 bytes, the next call asks for
        // 31072 at offset 100000. An interrupted call is repeated, while 0 means the file ended
        // early.
        ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result.outcome = ImageLoad::kUnusable;
            result.message = "flash image " + path.string() + " cannot be read: " +
                             (n < 0 ? SystemReason(errno) : std::string("it ended early"));
            return result;
        }
        got += static_cast<std::size_t>(n);
    }
    // Exactly kImageBytes were read, which the decoding always accepts.
    *words = *card::DecodeFlashImage(bytes);
    result.outcome = ImageLoad::kLoaded;
    return result;
}

// Calls `before_step`, when given, ahead of each stage, so a caller can act between any two of
// them.
bool SaveFlashImage(const std::filesystem::path& path, const std::vector<std::uint16_t>& words,
                    std::string* reason, const std::function<void(SaveStep)>& before_step) {
    auto step = [&](SaveStep s) {
        if (before_step) before_step(s);
    };
    // A wrong number of words is refused here, before any file is touched.
    std::optional<std::vector<std::uint8_t>> image = card::EncodeFlashImage(words);
    if (!image) {
        *reason = "the card has " + std::to_string(words.size()) + " flash words";
        return false;
    }
    const char* bytes = reinterpret_cast<const char*>(image->data());
    const std::filesystem::path folder_path = path.has_parent_path() ? path.parent_path() : ".";
    // Sits beside the image because rename replaces a file atomically only within one file system.
    const std::filesystem::path fresh = folder_path / kFlashImageNewName;
    // Takes the error by value, so the unlink cannot change the reason. It serves only stages up
    // to the rename, when the earlier image still stands.
    auto fail = [&](int error) {
        *reason = SystemReason(error);
        ::unlink(fresh.c_str());
        return false;
    };
    step(SaveStep::kCreate);
    // The name is fixed, so O_TRUNC clears what an interrupted save may have left there.
    Descriptor file{::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (file.fd < 0) return fail(errno);
    int error = 0;
    const std::size_t half = image->size() / 2;
    step(SaveStep::kWriteFirstHalf);
    if (!WriteAll(file.fd, bytes, half, &error)) return fail(error);
    step(SaveStep::kWriteSecondHalf);
    if (!WriteAll(file.fd, bytes + half, image->size() - half, &error)) return fail(error);
    step(SaveStep::kFlush);
    // The data must reach the disk before the rename; otherwise a host crash could leave the
    // image's name on incomplete contents.
    if (::fsync(file.fd) != 0) return fail(errno);
    step(SaveStep::kClose);
    // close can report a delayed write error, so it is checked here, and Release keeps the
    // destructor from closing the same number again.
    if (::close(file.Release()) != 0) return fail(errno);
    step(SaveStep::kRename);
    if (::rename(fresh.c_str(), path.c_str()) != 0) return fail(errno);
    step(SaveStep::kFlushFolder);
    // The rename is a change to the folder, so the folder needs its own flush to make it last.
    Descriptor folder{::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0 || ::fsync(folder.fd) != 0) {
        // The new image is in place; only its survival of a host crash is in doubt.
        *reason = "the folder cannot be flushed: " + SystemReason(errno);
        return false;
    }
    return true;
}

}  // namespace emulator
