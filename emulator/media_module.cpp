// The media module's entry (emulator/modules.h): pictures and sound from
// files with FFmpeg's libraries, loaded by the program at the first video or
// image file, or the first --av-in, that it is given.
#include "emulator/media_source.h"
#include "emulator/modules.h"

extern "C" const emulator::MediaModule* zelvo_media_module() {
    static const emulator::MediaModule table{emulator::kModuleInterface, &emulator::OpenFfmpegMedia};
    return &table;
}
