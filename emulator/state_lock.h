// One emulator per state folder. Two emulators on one folder would each write
// back their own copy of the flash image and the handheld's files at the end,
// the later one overwriting the other's with a stale copy, and their
// write-backs would collide on the one `flash.bin.new`.
//
// The folder's `lock` file holds an advisory lock (an open-file-description
// lock, F_OFD_SETLK) for as long as its emulator uses the folder. The kernel
// drops it when the holder closes it or ends in any way, a kill included, so
// a lock file left by a killed emulator is simply taken over. Unlike a
// process-wide record lock it also keeps two sessions of one process apart.
// The holder writes its process id into the file, so a refused emulator can
// say who holds the folder.
#ifndef EMULATOR_STATE_LOCK_H
#define EMULATOR_STATE_LOCK_H

#include <filesystem>
#include <string>

namespace emulator {

constexpr const char* kStateLockName = "lock";

class StateLock {
public:
    StateLock() = default;
    ~StateLock() { Release(); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // Takes the lock of `folder` (an existing folder). False with a message
    // for a person in `message`: which process holds it and what to do, or
    // why the lock file cannot be used.
    bool Take(const std::filesystem::path& folder, std::string* message);
    void Release();
    bool Held() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

}  // namespace emulator

#endif
