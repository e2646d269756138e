// A host file the emulator writes (a screenshot, a flash dump, a trace, a
// VCD file, a recording), opened so that nothing but a regular file is ever
// written and the open itself can never wait.
//
// The path is examined with lstat first: a FIFO, a device, a socket or a
// symbolic link in its place is refused, naming the path and what is there
// ("cannot write PATH: it is a FIFO, not a regular file"). Opening a FIFO for
// writing waits for a reader, a device can be endless or act on being
// opened, and a link's target could be swapped for either after any check;
// so a link at the path is refused rather than followed (links in the folders
// above the path are followed, as in any path). The open adds O_NOFOLLOW and
// O_NONBLOCK and the descriptor is examined again with fstat, so a FIFO or a
// link put there between the check and the open neither blocks nor is
// followed. A regular file is truncated and written from its start; a missing
// one is made (mode 0666 less the umask).
#ifndef EMULATOR_OUTPUT_FILE_H
#define EMULATOR_OUTPUT_FILE_H

#include <filesystem>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace emulator {

// The descriptor of `path` opened for writing, truncated; -1 with
// "cannot write PATH: reason" in `error`.
int OpenOutputFile(const std::filesystem::path& path, std::string* error);

// The check alone, made before the open: false with the refusal when a FIFO,
// a device, a socket or a symbolic link is at `path`.
bool CheckOutputPath(const std::filesystem::path& path, std::string* error);

// "cannot write PATH: " and the system's text for `code`.
std::string WriteFailure(const std::filesystem::path& path, int code);

// Writes the whole buffer to `fd`; false with the first error's errno in `code`.
bool WriteAll(int fd, const char* bytes, std::size_t size, int* code);

// `text` as the whole of the file at `path` (opened as OpenOutputFile does,
// its missing folders made); false with "cannot write PATH: reason".
bool WriteWholeFile(const std::filesystem::path& path, std::string_view text, std::string* error);

// A stream over an output file that keeps the system's reason of the first
// write that failed (a full disk, a file grown past its limit), so that the
// failure can name it.
class OutputFile : public std::ostream {
public:
    // Opens as OpenOutputFile does; null with its error.
    static std::unique_ptr<OutputFile> Open(const std::filesystem::path& path, std::string* error);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes what is buffered and closes the file; false with
    // "cannot write PATH: reason" when any write or the close failed.
    bool Close(std::string* error);

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd);
        ~Buffer() override;
        bool Drain();  // false once a write failed
        int Release();
        int error() const { return error_; }
        void set_error(int code) {
            if (error_ == 0) error_ = code;
        }

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        int fd_;
        int error_ = 0;  // errno of the first failed write
        char bytes_[64 * 1024];
    };

    OutputFile(int fd, std::filesystem::path path);
    Buffer buffer_;
    std::filesystem::path path_;
    bool closed_ = false;
};

}  // namespace emulator

#endif
