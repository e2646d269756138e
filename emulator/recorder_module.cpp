// The recorder module's entry (emulator/modules.h): recordings with FFmpeg's
// libraries, loaded by the program at its first recording.
#include "emulator/modules.h"
#include "emulator/video_recorder.h"

extern "C" const emulator::RecorderModule* zelvo_recorder_module() {
    static const emulator::RecorderModule table{emulator::kModuleInterface, &emulator::OpenFfmpegRecorder};
    return &table;
}
