/*
 * Opens regular files for writing and gets bytes into them, either as one whole text or through a
 * buffered stream. Both ways share OpenOutputFile, which judges the path before the open and the
 * descriptor after it, and WriteAll, which does the writing. The stream's buffer remembers the
 * first errno, and Close turns it into a message, so a caller must call Close to learn the reason.
 */
#include "emulator/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emulator {

namespace {

// What stands in a regular file's place, for a message; null for a regular
// file or a folder (whose open fails with the system's own reason).
const char* RefusedKind(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return nullptr;
}

std::string Refusal(const std::filesystem::path& path, const char* kind) {
    return "cannot write " + path.string() + ": it is " + kind + ", not a regular file";
}

}  // namespace

std::string WriteFailure(const std::filesystem::path& path, int code) {
    return "cannot write " + path.string() + ": " + std::strerror(code);
}

// One write may take fewer bytes than asked: of 100 bytes with 60 taken, the next round starts at
// byte 60 with 40 left. A call interrupted by a signal is repeated from the same place.
bool WriteAll(int fd, const char* bytes, std::size_t size, int* code) {
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            *code = errno;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool CheckOutputPath(const std::filesystem::path& path, std::string* error) {
    struct stat info {};
    // A path that lstat cannot examine, such as a missing file, passes here; the open then makes
    // the file or reports the reason.
    if (::lstat(path.c_str(), &info) == 0) {
        if (const char* kind = RefusedKind(info.st_mode)) {
            *error = Refusal(path, kind);
            return false;
        }
    }
    return true;
}

bool WriteWholeFile(const std::filesystem::path& path, std::string_view text, std::string* error) {
    std::error_code made;
    // The error code keeps this call from throwing and is not read: if a folder could not be made,
    // the open fails and names the reason.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), made);
    const int fd = OpenOutputFile(path, error);
    if (fd < 0) return false;
    int code = 0;
    const bool written = WriteAll(fd, text.data(), text.size(), &code);
    // A failed close counts only after a complete write, so it never replaces the errno of the
    // write that failed first.
    if (::close(fd) != 0 && written) code = errno;
    if (!written || code != 0) {
        *error = WriteFailure(path, code);
        return false;
    }
    return true;
}

int OpenOutputFile(const std::filesystem::path& path, std::string* error) {
    if (!CheckOutputPath(path, error)) return -1;
    struct stat info {};
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        int code = errno;
        // A FIFO without a reader (ENXIO) or a link (ELOOP) put in the
        // file's place since the check: named as the check names them.
        if ((code == ENXIO || code == ELOOP) && ::lstat(path.c_str(), &info) == 0) {
            if (const char* kind = RefusedKind(info.st_mode)) {
                *error = Refusal(path, kind);
                return -1;
            }
        }
        *error = WriteFailure(path, code);
        return -1;
    }
    // A FIFO that already has a reader opens without an error even with O_NONBLOCK, so the
    // descriptor itself has to be examined.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const char* kind = RefusedKind(info.st_mode);
        ::close(fd);
        *error = Refusal(path, kind != nullptr ? kind : "something else");
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

OutputFile::Buffer::Buffer(int fd) : fd_(fd) { setp(bytes_, bytes_ + sizeof bytes_); }

OutputFile::Buffer::~Buffer() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::Buffer::Drain() {
    // The size must be taken before setp moves the write position back to the start. The buffer is
    // thus emptied even when the write fails.
    std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    setp(bytes_, bytes_ + sizeof bytes_);
    // After one failure nothing more is written, so later bytes cannot land behind a gap.
    if (error_ != 0) return false;
    int code = 0;
    if (!WriteAll(fd_, bytes_, size, &code)) {
        set_error(code);
        return false;
    }
    return true;
}

// Hands the descriptor to the caller, who must close it; the -1 left behind stops the destructor
// from closing that number again.
int OutputFile::Buffer::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Runs when the buffer is full: its bytes are written out and `c` becomes the first of the next
// load. An eof result makes the stream set its badbit.
OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int OutputFile::Buffer::sync() { return Drain() ? 0 : -1; }

std::unique_ptr<OutputFile> OutputFile::Open(const std::filesystem::path& path, std::string* error) {
    int fd = OpenOutputFile(path, error);
    if (fd < 0) return nullptr;
    return std::unique_ptr<OutputFile>(new OutputFile(fd, path));
}

// The base class is built before buffer_, so it starts with no buffer and gets it in the body;
// rdbuf also clears the badbit which the null buffer had set.
OutputFile::OutputFile(int fd, std::filesystem::path path)
    : std::ostream(nullptr), buffer_(fd), path_(std::move(path)) {
    rdbuf(&buffer_);
}

OutputFile::~OutputFile() {
    std::string ignored;
    if (!closed_) Close(&ignored);
}

bool OutputFile::Close(std::string* error) {
    if (closed_) return true;
    closed_ = true;
    // The result can be ignored, since a failure stays in error_ and is read below.
    buffer_.Drain();
    int fd = buffer_.Release();
    if (::close(fd) != 0) buffer_.set_error(errno);
    if (buffer_.error() == 0) return true;
    *error = WriteFailure(path_, buffer_.error());
    return false;
}

}  // namespace emulator
