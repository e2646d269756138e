#include "emulator/state_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emulator {

namespace {

// The whole file, for writing: only one holder at a time.
struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// The holder's process id as it wrote it; empty when there is none to read.
std::string HolderOf(int descriptor) {
    char text[24] = {};
    ssize_t got = pread(descriptor, text, sizeof text - 1, 0);
    if (got <= 0) return {};
    std::string id;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) id += text[i];
    return id;
}

}  // namespace

bool StateLock::Take(const std::filesystem::path& folder, std::string* message) {
    Release();
    const std::filesystem::path path = folder / kStateLockName;
    // Not through a symbolic link, and never blocking on a FIFO put there.
    int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (descriptor < 0) {
        *message = "state folder lock " + path.string() +
                   (errno == ELOOP ? std::string(" is a symbolic link") : " cannot be opened: " + std::string(std::strerror(errno)));
        return false;
    }
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        *message = "state folder lock " + path.string() + " is not a regular file";
        return false;
    }
    struct flock lock = WholeFile(F_WRLCK);
    if (fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EACCES) {
            const std::string holder = HolderOf(descriptor);
            *message = "state folder " + folder.string() + " is in use by another emulator" +
                       (holder.empty() ? std::string() : " (process " + holder + ")") +
                       "; give this one another --state";
        } else {
            *message = "state folder lock " + path.string() + " cannot be taken: " + std::strerror(error);
        }
        close(descriptor);
        return false;
    }
    // Best effort: the lock itself is what keeps others out.
    const std::string id = std::to_string(getpid()) + "\n";
    if (ftruncate(descriptor, 0) == 0) {
        [[maybe_unused]] ssize_t written = pwrite(descriptor, id.data(), id.size(), 0);
    }
    descriptor_ = descriptor;
    return true;
}

void StateLock::Release() {
    if (descriptor_ < 0) return;
    close(descriptor_);  // drops the lock
    descriptor_ = -1;
}

}  // namespace emulator
