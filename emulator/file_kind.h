// What stands at a path where a regular file was asked for, named for a
// message ("a FIFO"): the line-up's and the media files' readers refuse
// anything but a regular file, since a FIFO, a device or a socket gives
// whatever some other program writes, or waits for it.
#ifndef EMULATOR_FILE_KIND_H
#define EMULATOR_FILE_KIND_H

#include <sys/stat.h>

namespace emulator {

inline const char* FileKind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a file";
}

}  // namespace emulator

#endif
