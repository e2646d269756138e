// The device's file system, kept in one host folder (the root "\").
//
// Every device path is resolved component by component below the root and
// can never leave it:
// - "\" and "/" both separate components; empty components and "." are
//   skipped, so ".\Windows\x", "\Windows\x" and "Windows/x" name one file
//   (the device has no current folder: every path starts at the root);
// - ".." goes up one component and is refused (ERROR_ACCESS_DENIED) where it
//   would climb above the root;
// - a component holding a character no device name may hold (":*?"<>|" or a
//   control character) is refused with ERROR_INVALID_NAME, which also refuses
//   host forms such as "C:\..." ; a path starting with "/" is a device path
//   from the root, never a host path;
// - a symbolic link anywhere below the root is refused (ERROR_ACCESS_DENIED):
//   the device has none, and one could point outside;
// - only folders and regular files are entries the device uses: a FIFO, a
//   device or a socket is never opened (RefusedEntry is that rule, for the
//   calls and for the host's view of the files, Handheld::FileTree).
// - names compare without regard to ASCII case, as on the device; a new file
//   takes the spelling it was created with.
//
// Open files are KernelObjects holding a host descriptor. Share modes are
// checked across every open of the same host file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kernel.h"

namespace handheld {
namespace {

namespace fs = std::filesystem;

// ---- Paths --------------------------------------------------------------------

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

bool IsForbidden(WCHAR c) {
    return c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
           c == u'>' || c == u'|';
}

bool IsAsciiLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

std::size_t Length(const WCHAR* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// "TVT1:": three letters, a digit and a colon, nothing else.
bool IsDeviceName(const WCHAR* name) {
    return Length(name) == 5 && IsAsciiLetter(name[0]) && IsAsciiLetter(name[1]) &&
           IsAsciiLetter(name[2]) && name[3] >= u'0' && name[3] <= u'9' && name[4] == u':';
}

// UTF-16 to the host's UTF-8; false on an unpaired surrogate.
bool ToUtf8(const std::u16string& text, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            *out += static_cast<char>(c);
        } else if (c < 0x800) {
            *out += static_cast<char>(0xC0 | (c >> 6));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out += static_cast<char>(0xE0 | (c >> 12));
            *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (c >> 18));
            *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The entry of `folder` that `name` names: the exact spelling when it exists,
// else the first (in byte order) that matches without regard to case.
std::optional<std::string> FindEntry(const fs::path& folder, const std::string& name) {
    struct stat info{};
    if (lstat((folder / name).c_str(), &info) == 0) return name;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* entry = readdir(directory)) {
        std::string candidate = entry->d_name;
        if (candidate == "." || candidate == "..") continue;
        if (SameIgnoringAsciiCase(candidate, name) && (!found || candidate < *found)) {
            found = candidate;
        }
    }
    closedir(directory);
    return found;
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ELOOP:
        case EROFS:
        case EINVAL: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EBUSY: return ERROR_SHARING_VIOLATION;
        default: return ERROR_GEN_FAILURE;
    }
}

// A device path resolved to the host.
struct Resolved {
    fs::path host;          // where the named entry is or would be
    bool exists = false;
    bool is_directory = false;
    bool is_special = false;  // a FIFO, a device or a socket: never opened
    bool read_only = false;
};

// What the device makes of a host entry, by its lstat: the one rule by which
// every call, and the host's view of the device's files, tells a file it
// may open from one it refuses. Null for a folder or a regular file; else
// what the entry is.
const char* RefusedEntry(const struct stat& info) {
    if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) return nullptr;
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    return "not a regular file";
}

// Resolves `name` below `root`. The folders on the way must exist; the last
// component need not. Returns ERROR_SUCCESS or the reason of the refusal,
// and that reason in words in `why` when it is given.
DWORD Resolve(const fs::path& root, const WCHAR* name, Resolved* out, std::string* why = nullptr) {
    auto refuse = [why](DWORD error, const std::string& words) {
        if (why != nullptr) *why = words;
        return error;
    };
    if (name == nullptr) return refuse(ERROR_INVALID_PARAMETER, "no path");
    std::size_t length = Length(name);
    if (length == 0) return refuse(ERROR_PATH_NOT_FOUND, "an empty path");
    if (length >= MAX_PATH) return refuse(ERROR_FILENAME_EXCED_RANGE, "longer than the device's paths");

    std::vector<std::u16string> components;
    std::u16string current;
    for (std::size_t i = 0; i <= length; ++i) {
        WCHAR c = i < length ? name[i] : u'\\';
        if (!IsSeparator(c)) {
            if (IsForbidden(c)) return refuse(ERROR_INVALID_NAME, "it holds a character no device name may hold");
            current += c;
            continue;
        }
        if (current.empty() || current == u".") {
            // skipped
        } else if (current == u"..") {
            if (components.empty()) return refuse(ERROR_ACCESS_DENIED, "\"..\" climbs above the root");
            components.pop_back();
        } else {
            components.push_back(current);
        }
        current.clear();
    }

    fs::path host = root;
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::string utf8;
        if (!ToUtf8(components[i], &utf8)) return refuse(ERROR_INVALID_NAME, "it is not valid UTF-16");
        bool last = i + 1 == components.size();
        std::optional<std::string> entry = FindEntry(host, utf8);
        if (!entry) {
            if (!last) return refuse(ERROR_PATH_NOT_FOUND, "the folder " + utf8 + " does not exist");
            host /= utf8;
            break;
        }
        host /= *entry;
        struct stat info{};
        if (lstat(host.c_str(), &info) != 0) {
            return last ? ERROR_SUCCESS : refuse(ERROR_PATH_NOT_FOUND, *entry + " cannot be examined");
        }
        if (S_ISLNK(info.st_mode)) {
            return refuse(ERROR_ACCESS_DENIED, *entry + " is a symbolic link");
        }
        if (!last && !S_ISDIR(info.st_mode)) return refuse(ERROR_PATH_NOT_FOUND, *entry + " is not a folder");
    }
    out->host = host;
    struct stat info{};
    if (lstat(host.c_str(), &info) == 0) {
        out->exists = true;
        out->is_directory = S_ISDIR(info.st_mode);
        out->is_special = !out->is_directory && RefusedEntry(info) != nullptr;
        out->read_only = (info.st_mode & S_IWUSR) == 0;
    }
    return ERROR_SUCCESS;
}

// The error for a name whose last component is missing: a missing file when
// its folder exists (always true after Resolve succeeded).
constexpr DWORD kMissing = ERROR_FILE_NOT_FOUND;

// ---- Open files ------------------------------------------------------------------

struct FileObject;

// Identity of a host file, for the share-mode checks.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// An open that neither reads nor writes (attributes, size) conflicts with none.
bool Conflicts(DWORD access_a, DWORD share_a, DWORD access_b, DWORD share_b) {
    constexpr DWORD kData = GENERIC_READ | GENERIC_WRITE;
    if ((access_a & kData) == 0 || (access_b & kData) == 0) return false;
    return ((access_a & GENERIC_READ) && !(share_b & FILE_SHARE_READ)) ||
           ((access_a & GENERIC_WRITE) && !(share_b & FILE_SHARE_WRITE)) ||
           ((access_b & GENERIC_READ) && !(share_a & FILE_SHARE_READ)) ||
           ((access_b & GENERIC_WRITE) && !(share_a & FILE_SHARE_WRITE));
}

// The handheld's file system: its root, the files open on it, the write limit.
class FileSystem final : public Subsystem {
public:
    explicit FileSystem(Kernel& kernel) {
        std::error_code error;
        if (kernel.options().file_root.empty()) {
            const char* temporary = std::getenv("TMPDIR");
            std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") +
                                  "/handheld-files-XXXXXX";
            std::vector<char> buffer(pattern.begin(), pattern.end());
            buffer.push_back('\0');
            if (mkdtemp(buffer.data()) == nullptr) {
                std::fprintf(stderr, "handheld: cannot create a temporary file root: %s\n",
                             std::strerror(errno));
                std::abort();
            }
            root_ = buffer.data();
            owned_ = true;
        } else {
            root_ = fs::absolute(kernel.options().file_root, error);
            fs::create_directories(root_, error);
        }
        // The device's system folder is always there.
        fs::create_directories(root_ / "Windows", error);
    }

    ~FileSystem() override {
        if (owned_) {
            std::error_code error;
            fs::remove_all(root_, error);
        }
    }

    const fs::path& root() const { return root_; }

    // Registers an open; false when the share modes of this and an existing
    // open of the same file exclude each other.
    bool AddOpen(FileObject* file, FileId id, DWORD access, DWORD share);
    void RemoveOpen(FileObject* file);
    bool IsOpen(const fs::path& host);

    // How many of `wanted` bytes the next write may put down, and the error it
    // then fails with.
    std::uint64_t TakeWriteAllowance(std::uint64_t wanted, DWORD* error) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!write_limit_) return wanted;
        std::uint64_t allowed = std::min(wanted, *write_limit_);
        *write_limit_ -= allowed;
        *error = write_error_;
        return allowed;
    }
    void SetWriteLimit(std::optional<std::uint64_t> bytes, DWORD error) {
        std::lock_guard<std::mutex> guard(mutex_);
        write_limit_ = bytes;
        write_error_ = error;
    }

private:
    struct Open {
        FileObject* file;
        FileId id;
        DWORD access;
        DWORD share;
    };

    fs::path root_;
    bool owned_ = false;
    std::mutex mutex_;
    std::vector<Open> opens_;  // guarded by mutex_
    std::optional<std::uint64_t> write_limit_;
    DWORD write_error_ = ERROR_DISK_FULL;
};

struct FileObject final : KernelObject {
    FileObject(Kernel& owner, FileSystem& files, int descriptor, DWORD desired_access,
               std::string device_path)
        : KernelObject(owner, Kind::kOther, "file " + device_path), file_system(files),
          fd(descriptor), access(desired_access) {}
    ~FileObject() override {
        file_system.RemoveOpen(this);
        close(fd);
    }
    FileSystem& file_system;
    const int fd;
    const DWORD access;
};

bool FileSystem::AddOpen(FileObject* file, FileId id, DWORD access, DWORD share) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Open& open : opens_) {
        if (open.id == id && Conflicts(open.access, open.share, access, share)) return false;
    }
    opens_.push_back(Open{file, id, access, share});
    return true;
}

void FileSystem::RemoveOpen(FileObject* file) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase_if(opens_, [file](const Open& open) { return open.file == file; });
}

bool FileSystem::IsOpen(const fs::path& host) {
    struct stat info{};
    if (lstat(host.c_str(), &info) != 0) return false;
    FileId id{info.st_dev, info.st_ino};
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Open& open : opens_) {
        if (open.id == id) return true;
    }
    return false;
}

}  // namespace
}  // namespace handheld

// ---- The calls ------------------------------------------------------------------

using handheld::FileSystem;
using handheld::Hex;
using handheld::Kernel;
using handheld::Narrow;
using handheld::Resolved;
using handheld::SimThread;
using handheld::Begin;

namespace {


std::string HandleText(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? "INVALID_HANDLE_VALUE"
                                          : Hex(reinterpret_cast<uintptr_t>(handle));
}

// The result text of a failed call: its value and the error it set.
std::string Failed(const std::string& value, DWORD error) {
    return value + " (error " + std::to_string(error) + ")";
}


std::string DispositionText(DWORD disposition) {
    switch (disposition) {
        case CREATE_NEW: return "CREATE_NEW";
        case CREATE_ALWAYS: return "CREATE_ALWAYS";
        case OPEN_EXISTING: return "OPEN_EXISTING";
        case OPEN_ALWAYS: return "OPEN_ALWAYS";
        case TRUNCATE_EXISTING: return "TRUNCATE_EXISTING";
        default: return std::to_string(disposition);
    }
}

handheld::FileObject* FileFromHandle(SimThread& self, HANDLE handle,
                                     std::shared_ptr<handheld::KernelObject>* keep) {
    *keep = self.kernel->Lookup(handle);
    return dynamic_cast<handheld::FileObject*>(keep->get());
}

// Opens or creates the host file; ERROR_SUCCESS or the reason.
DWORD OpenFile(SimThread& self, FileSystem& files, const WCHAR* name, DWORD access, DWORD share,
               DWORD disposition, HANDLE* handle, bool* existed) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
    if (disposition == TRUNCATE_EXISTING && (access & GENERIC_WRITE) == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    Resolved resolved;
    DWORD error = handheld::Resolve(files.root(), name, &resolved);
    if (error != ERROR_SUCCESS) return error;
    *existed = resolved.exists;
    // Only regular files are opened: opening a FIFO would block the calling
    // thread outside the scheduler's sight, a device could be endless.
    if (resolved.is_directory || resolved.is_special) return ERROR_ACCESS_DENIED;
    if (resolved.exists && disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    if (!resolved.exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
        return handheld::kMissing;
    }

    // O_NONBLOCK: should a FIFO take the file's place after the check above,
    // the open still returns at once, and the check below refuses it.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) {
        flags |= O_RDWR;
    } else if (access & GENERIC_WRITE) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    if (disposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) flags |= O_CREAT;
    int fd = open(resolved.host.c_str(), flags, 0644);
    if (fd < 0) return errno == EEXIST ? ERROR_FILE_EXISTS : handheld::ErrorFromErrno(errno);
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return ERROR_ACCESS_DENIED;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_shared<handheld::FileObject>(*self.kernel, files, fd, access,
                                                       Narrow(name));
    if (!files.AddOpen(file.get(), handheld::FileId{info.st_dev, info.st_ino}, access, share)) {
        return ERROR_SHARING_VIOLATION;  // the object's end closes the descriptor
    }
    // Truncated only once the share modes allow it: an open that may not
    // write the file must not empty it either.
    if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && info.st_size != 0 &&
        ftruncate(fd, 0) != 0) {
        return handheld::ErrorFromErrno(errno);
    }
    *handle = self.kernel->AddHandle(std::move(file));
    return ERROR_SUCCESS;
}

}  // namespace

HANDHELD_API HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                       LPSECURITY_ATTRIBUTES, DWORD creationDisposition, DWORD,
                                       HANDLE) {
    SimThread& self = Begin("CreateFileW");
    Kernel& kernel = *self.kernel;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
    bool existed = false;
    if (kernel.TakeFailure("CreateFileW", &error)) {
        // failed as asked
    } else if (fileName != nullptr && handheld::IsDeviceName(fileName)) {
        HANDLE device = kernel.OpenDevice(self, fileName, desiredAccess, shareMode, &error);
        if (device != nullptr) {
            handle = device;
            error = ERROR_SUCCESS;
        } else if (error == ERROR_SUCCESS) {
            error = ERROR_FILE_NOT_FOUND;
        }
    } else {
        error = OpenFile(self, kernel.Get<FileSystem>(), fileName, desiredAccess, shareMode,
                         creationDisposition, &handle, &existed);
    }
    // CREATE_ALWAYS and OPEN_ALWAYS say whether the file was there before.
    bool reports_existing = error == ERROR_SUCCESS && existed &&
                            (creationDisposition == CREATE_ALWAYS ||
                             creationDisposition == OPEN_ALWAYS);
    self.last_error = reports_existing ? ERROR_ALREADY_EXISTS : error;
    if (kernel.Recording()) {
        kernel.LogCall(&self, "CreateFileW",
                       Narrow(fileName) + ", " + Hex(desiredAccess) + ", " + Hex(shareMode) + ", " +
                           DispositionText(creationDisposition),
                       error == ERROR_SUCCESS ? HandleText(handle) : Failed(HandleText(handle), error));
    }
    return handle;
}

HANDHELD_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                                  LPOVERLAPPED overlapped) {
    SimThread& self = Begin("ReadFile");
    Kernel& kernel = *self.kernel;
    if (bytesRead != nullptr) *bytesRead = 0;
    DWORD error = ERROR_SUCCESS;
    DWORD done = 0;
    std::shared_ptr<handheld::KernelObject> keep;
    handheld::FileObject* object = FileFromHandle(self, file, &keep);
    if (kernel.TakeFailure("ReadFile", &error)) {
        // failed as asked
    } else if (object == nullptr) {
        error = ERROR_INVALID_HANDLE;
    } else if (overlapped != nullptr || (buffer == nullptr && bytesToRead != 0)) {
        error = ERROR_INVALID_PARAMETER;
    } else if ((object->access & GENERIC_READ) == 0) {
        error = ERROR_ACCESS_DENIED;
    } else {
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        while (done < bytesToRead) {
            ssize_t got = read(object->fd, bytes + done, bytesToRead - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = handheld::ErrorFromErrno(errno);
                break;
            }
            if (got == 0) break;  // the end of the file: success with what there was
            done += static_cast<DWORD>(got);
        }
    }
    if (bytesRead != nullptr) *bytesRead = done;
    if (error != ERROR_SUCCESS) self.last_error = error;
    if (kernel.Recording()) {
        std::string result = error == ERROR_SUCCESS ? "TRUE, " + std::to_string(done)
                                                    : Failed("FALSE, " + std::to_string(done), error);
        kernel.LogCall(&self, "ReadFile", HandleText(file) + ", " + std::to_string(bytesToRead), result);
    }
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

HANDHELD_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite,
                                   LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
    SimThread& self = Begin("WriteFile");
    Kernel& kernel = *self.kernel;
    if (bytesWritten != nullptr) *bytesWritten = 0;
    DWORD error = ERROR_SUCCESS;
    DWORD done = 0;
    std::shared_ptr<handheld::KernelObject> keep;
    handheld::FileObject* object = FileFromHandle(self, file, &keep);
    if (kernel.TakeFailure("WriteFile", &error)) {
        // failed as asked
    } else if (object == nullptr) {
        error = ERROR_INVALID_HANDLE;
    } else if (overlapped != nullptr || (buffer == nullptr && bytesToWrite != 0)) {
        error = ERROR_INVALID_PARAMETER;
    } else if ((object->access & GENERIC_WRITE) == 0) {
        error = ERROR_ACCESS_DENIED;
    } else {
        DWORD limit_error = ERROR_SUCCESS;
        auto allowed = static_cast<DWORD>(
            kernel.Get<FileSystem>().TakeWriteAllowance(bytesToWrite, &limit_error));
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        while (done < allowed) {
            ssize_t put = write(object->fd, bytes + done, allowed - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error = put < 0 ? handheld::ErrorFromErrno(errno) : ERROR_DISK_FULL;
                break;
            }
            done += static_cast<DWORD>(put);
        }
        if (error == ERROR_SUCCESS && allowed < bytesToWrite) error = limit_error;
    }
    if (bytesWritten != nullptr) *bytesWritten = done;
    if (error != ERROR_SUCCESS) self.last_error = error;
    if (kernel.Recording()) {
        std::string result = error == ERROR_SUCCESS ? "TRUE, " + std::to_string(done)
                                                    : Failed("FALSE, " + std::to_string(done), error);
        kernel.LogCall(&self, "WriteFile", HandleText(file) + ", " + std::to_string(bytesToWrite),
                       result);
    }
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

HANDHELD_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh,
                                         DWORD moveMethod) {
    SimThread& self = Begin("SetFilePointer");
    Kernel& kernel = *self.kernel;
    DWORD error = ERROR_SUCCESS;
    std::int64_t position = 0;
    std::int64_t distance = distanceToMoveHigh == nullptr
                                ? static_cast<std::int64_t>(distanceToMove)
                                : static_cast<std::int64_t>(
                                      (static_cast<std::uint64_t>(
                                           static_cast<std::uint32_t>(*distanceToMoveHigh))
                                       << 32) |
                                      static_cast<std::uint32_t>(distanceToMove));
    std::shared_ptr<handheld::KernelObject> keep;
    handheld::FileObject* object = FileFromHandle(self, file, &keep);
    if (kernel.TakeFailure("SetFilePointer", &error)) {
        // failed as asked
    } else if (object == nullptr) {
        error = ERROR_INVALID_HANDLE;
    } else if (moveMethod > FILE_END) {
        error = ERROR_INVALID_PARAMETER;
    } else {
        std::int64_t base = 0;
        if (moveMethod == FILE_CURRENT) base = lseek(object->fd, 0, SEEK_CUR);
        if (moveMethod == FILE_END) {
            struct stat info{};
            base = fstat(object->fd, &info) == 0 ? info.st_size : -1;
        }
        if (base < 0) {
            error = ERROR_GEN_FAILURE;
        } else if ((distance < 0 && base < -distance) ||
                   (distance > 0 && base > std::numeric_limits<std::int64_t>::max() - distance)) {
            error = ERROR_NEGATIVE_SEEK;
        } else {
            position = base + distance;
            // Without the high part the caller can only be told 32 bits, and
            // 0xFFFFFFFF is the failure value.
            if (distanceToMoveHigh == nullptr && position >= 0xFFFFFFFFll) {
                error = ERROR_INVALID_PARAMETER;
            } else if (lseek(object->fd, position, SEEK_SET) < 0) {
                error = handheld::ErrorFromErrno(errno);
            }
        }
    }
    DWORD result = INVALID_SET_FILE_POINTER;
    if (error == ERROR_SUCCESS) {
        result = static_cast<DWORD>(position & 0xFFFFFFFF);
        if (distanceToMoveHigh != nullptr) *distanceToMoveHigh = static_cast<LONG>(position >> 32);
        // A low part of 0xFFFFFFFF is told apart from a failure by the error.
        self.last_error = ERROR_SUCCESS;
    } else {
        self.last_error = error;
    }
    if (kernel.Recording()) {
        kernel.LogCall(&self, "SetFilePointer",
                       HandleText(file) + ", " + std::to_string(distance) + ", " +
                           std::to_string(moveMethod),
                       error == ERROR_SUCCESS ? std::to_string(position) : Failed(Hex(result), error));
    }
    return result;
}

HANDHELD_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    SimThread& self = Begin("GetFileSize");
    Kernel& kernel = *self.kernel;
    DWORD error = ERROR_SUCCESS;
    std::uint64_t size = 0;
    std::shared_ptr<handheld::KernelObject> keep;
    handheld::FileObject* object = FileFromHandle(self, file, &keep);
    struct stat info{};
    if (kernel.TakeFailure("GetFileSize", &error)) {
        // failed as asked
    } else if (object == nullptr) {
        error = ERROR_INVALID_HANDLE;
    } else if (fstat(object->fd, &info) != 0) {
        error = handheld::ErrorFromErrno(errno);
    } else {
        size = static_cast<std::uint64_t>(info.st_size);
    }
    DWORD result = INVALID_FILE_SIZE;
    if (error == ERROR_SUCCESS) {
        result = static_cast<DWORD>(size & 0xFFFFFFFF);
        if (fileSizeHigh != nullptr) *fileSizeHigh = static_cast<DWORD>(size >> 32);
        self.last_error = ERROR_SUCCESS;
    } else {
        self.last_error = error;
    }
    if (kernel.Recording()) {
        kernel.LogCall(&self, "GetFileSize", HandleText(file),
                       error == ERROR_SUCCESS ? std::to_string(size) : Failed(Hex(result), error));
    }
    return result;
}

HANDHELD_API BOOL WINAPI FlushFileBuffers(HANDLE file) {
    SimThread& self = Begin("FlushFileBuffers");
    Kernel& kernel = *self.kernel;
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<handheld::KernelObject> keep;
    handheld::FileObject* object = FileFromHandle(self, file, &keep);
    if (kernel.TakeFailure("FlushFileBuffers", &error)) {
        // failed as asked
    } else if (object == nullptr) {
        error = ERROR_INVALID_HANDLE;
    } else if ((object->access & GENERIC_WRITE) == 0) {
        error = ERROR_ACCESS_DENIED;
    } else if (fsync(object->fd) != 0) {
        error = handheld::ErrorFromErrno(errno);
    }
    // Writes reach the host file at once; the flush takes them from the
    // host's cache to its storage, so that a save the program flushed
    // survives a host crash as it would survive a power cut on the device.
    if (error != ERROR_SUCCESS) self.last_error = error;
    BOOL result = error == ERROR_SUCCESS ? TRUE : FALSE;
    if (kernel.Recording()) {
        kernel.LogCall(&self, "FlushFileBuffers", HandleText(file),
                       result ? "TRUE" : Failed("FALSE", error));
    }
    return result;
}

namespace {

// Runs a call on one path: failure injection, resolution, `body`, the log.
template <class Body>
BOOL PathCall(const char* function, LPCWSTR name, Body body) {
    SimThread& self = Begin(function);
    Kernel& kernel = *self.kernel;
    DWORD error = ERROR_SUCCESS;
    if (!kernel.TakeFailure(function, &error)) {
        Resolved resolved;
        error = handheld::Resolve(kernel.Get<FileSystem>().root(), name, &resolved);
        if (error == ERROR_SUCCESS) error = body(kernel.Get<FileSystem>(), resolved);
    }
    if (error != ERROR_SUCCESS) self.last_error = error;
    BOOL result = error == ERROR_SUCCESS ? TRUE : FALSE;
    if (kernel.Recording()) {
        kernel.LogCall(&self, function, Narrow(name), result ? "TRUE" : Failed("FALSE", error));
    }
    return result;
}

}  // namespace

HANDHELD_API BOOL WINAPI DeleteFileW(LPCWSTR fileName) {
    return PathCall("DeleteFileW", fileName, [](FileSystem& files, const Resolved& target) -> DWORD {
        if (!target.exists) return handheld::kMissing;
        if (target.is_directory) return ERROR_ACCESS_DENIED;
        if (files.IsOpen(target.host)) return ERROR_SHARING_VIOLATION;
        return unlink(target.host.c_str()) == 0 ? ERROR_SUCCESS : handheld::ErrorFromErrno(errno);
    });
}

HANDHELD_API BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
    return PathCall("CreateDirectoryW", pathName, [](FileSystem&, const Resolved& target) -> DWORD {
        if (target.exists) return ERROR_ALREADY_EXISTS;
        return mkdir(target.host.c_str(), 0755) == 0 ? ERROR_SUCCESS
                                                     : handheld::ErrorFromErrno(errno);
    });
}

HANDHELD_API DWORD WINAPI GetFileAttributesW(LPCWSTR fileName) {
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    PathCall("GetFileAttributesW", fileName, [&](FileSystem&, const Resolved& target) -> DWORD {
        if (!target.exists) return handheld::kMissing;
        if (target.is_directory) {
            attributes = FILE_ATTRIBUTE_DIRECTORY;
        } else {
            attributes = target.read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
        }
        return ERROR_SUCCESS;
    });
    return attributes;
}

HANDHELD_API BOOL WINAPI MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName) {
    SimThread& self = Begin("MoveFileW");
    Kernel& kernel = *self.kernel;
    DWORD error = ERROR_SUCCESS;
    if (!kernel.TakeFailure("MoveFileW", &error)) {
        FileSystem& files = kernel.Get<FileSystem>();
        Resolved from;
        Resolved to;
        error = handheld::Resolve(files.root(), existingFileName, &from);
        if (error == ERROR_SUCCESS) error = handheld::Resolve(files.root(), newFileName, &to);
        if (error != ERROR_SUCCESS) {
            // as resolved
        } else if (!from.exists) {
            error = handheld::kMissing;
        } else if (from.host == files.root()) {
            error = ERROR_ACCESS_DENIED;
        } else if (to.exists && to.host != from.host) {
            error = ERROR_ALREADY_EXISTS;
        } else if (!from.is_directory && files.IsOpen(from.host)) {
            error = ERROR_SHARING_VIOLATION;
        } else if (to.host == from.host) {
            // The same name: nothing to move.
        } else if (rename(from.host.c_str(), to.host.c_str()) != 0) {
            error = handheld::ErrorFromErrno(errno);
        }
    }
    if (error != ERROR_SUCCESS) self.last_error = error;
    BOOL result = error == ERROR_SUCCESS ? TRUE : FALSE;
    if (kernel.Recording()) {
        kernel.LogCall(&self, "MoveFileW", Narrow(existingFileName) + ", " + Narrow(newFileName),
                       result ? "TRUE" : Failed("FALSE", error));
    }
    return result;
}

// ---- Host side ----------------------------------------------------------------

namespace handheld {

std::filesystem::path Handheld::FileRoot() { return kernel_->Get<FileSystem>().root(); }

namespace {

// UTF-8 to UTF-16; false on bytes that are not UTF-8.
bool ToUtf16(const std::string& text, std::u16string* out) {
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    out->clear();
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t c = static_cast<unsigned char>(text[i]);
        std::size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (more == 4 || i + more >= text.size()) return false;  // a bad lead byte, or cut short
        if (more > 0) c &= 0x3Fu >> more;
        for (std::size_t k = 1; k <= more; ++k) {
            std::uint32_t next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = c << 6 | (next & 0x3F);
        }
        if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += more + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            *out += static_cast<char16_t>(0xD800 + (c >> 10));
            *out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *out += static_cast<char16_t>(c);
        }
    }
    return true;
}

// The entries of `folder` (a host folder below the root) and below, into `tree`.
void CollectEntries(const fs::path& root, const fs::path& relative, std::vector<DeviceFileEntry>* tree) {
    DIR* directory = opendir((root / relative).c_str());
    if (directory == nullptr) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        DeviceFileEntry entry;
        entry.relative = relative / name;
        struct stat info{};
        if (lstat((root / entry.relative).c_str(), &info) != 0) continue;  // gone since the listing
        if (const char* refused = RefusedEntry(info)) {
            entry.kind = DeviceFileEntry::Kind::kRefused;
            entry.refusal = refused;
            tree->push_back(entry);
        } else if (S_ISDIR(info.st_mode)) {
            entry.kind = DeviceFileEntry::Kind::kFolder;
            tree->push_back(entry);
            CollectEntries(root, entry.relative, tree);
        } else {
            tree->push_back(entry);
        }
    }
}

}  // namespace

ResolvedPath Handheld::ResolveFile(const std::string& device_path) {
    ResolvedPath file;
    std::u16string name;
    if (!ToUtf16(device_path, &name)) {
        file.error = ERROR_INVALID_NAME;
        file.refusal = "it is not UTF-8";
        return file;
    }
    Resolved resolved;
    file.error = Resolve(kernel_->Get<FileSystem>().root(), reinterpret_cast<const WCHAR*>(name.c_str()), &resolved,
                         &file.refusal);
    if (file.error != ERROR_SUCCESS) return file;
    file.host = resolved.host;
    file.exists = resolved.exists;
    file.is_directory = resolved.is_directory;
    file.is_special = resolved.is_special;
    return file;
}

std::vector<DeviceFileEntry> Handheld::FileTree() {
    std::vector<DeviceFileEntry> tree;
    CollectEntries(kernel_->Get<FileSystem>().root(), {}, &tree);
    return tree;
}

void Handheld::FailWritesAfter(std::uint64_t bytes, DWORD error) {
    kernel_->Get<FileSystem>().SetWriteLimit(bytes, error);
}

void Handheld::ClearFailures() {
    kernel_->Get<FailureInjection>().ClearFailures();
    kernel_->Get<FileSystem>().SetWriteLimit(std::nullopt, ERROR_DISK_FULL);
}

}  // namespace handheld
