// VideoRecorder::Open for the programs that link the recording in (the tests,
// the fuzz programs, the benchmarks): FFmpeg's, called directly. The emulator
// itself opens it through its recorder module instead (emulator/modules.cpp).
#include "emulator/video_recorder.h"

namespace emulator {

std::unique_ptr<VideoRecorder> VideoRecorder::Open(const std::filesystem::path& path, int width, int height,
                                                   std::string* error) {
    return OpenFfmpegRecorder(path, width, height, error);
}

}  // namespace emulator
