// A recording of the handheld's screen and sound in a video file, written
// with FFmpeg's libraries: H.264 video (MPEG-4 Visual where the library has
// no H.264 encoder) and AAC sound, in the container the file's name asks
// for (.mp4, .mkv, .mov; any other name is refused). The files are muxed
// bit-exact: the same frames and sound give the same bytes.
//
// The caller hands in one picture of display memory per frame period of
// handheld time, with the sound of that period; the file's timestamps are
// frame numbers and sample counts, so a recording made in virtual time has
// the handheld's timing, not the host's.
#ifndef EMULATOR_VIDEO_RECORDER_H
#define EMULATOR_VIDEO_RECORDER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "handheld/display.h"

namespace emulator {

class VideoRecorder {
public:
    static constexpr int kFramesPerSecond = 30;
    static constexpr int kSampleRate = 22050;
    static constexpr int kSamplesPerFrame = kSampleRate / kFramesPerSecond;  // 735: exact

    // Opens `path` for a recording of a `width` x `height` screen; null with
    // the reason (an unknown container, a file that cannot be written, a
    // missing encoder, a recorder module that cannot be loaded).
    //
    // The recording is OpenFfmpegRecorder's. The program reaches it through
    // its recorder module, loaded at the first recording (emulator/modules.h),
    // so that a run that records nothing never loads FFmpeg's libraries; the
    // tests, fuzz programs and benchmarks link it in (recorder_linked.cpp).
    static std::unique_ptr<VideoRecorder> Open(const std::filesystem::path& path, int width, int height,
                                               std::string* error);
    // Finishes the file if Finish was not called; errors are then lost.
    virtual ~VideoRecorder() = default;

    // The next frame: display memory as it is now, and the frame period's
    // sound, kSamplesPerFrame samples.
    virtual bool AddFrame(const handheld::DisplayMemory& display, const std::int16_t* samples,
                          std::string* error) = 0;
    // Flushes both encoders and writes the container's index.
    virtual bool Finish(std::string* error) = 0;

    virtual long frames() const = 0;
    virtual const std::filesystem::path& path() const = 0;
};

// The recording written with FFmpeg's libraries (video_recorder.cpp), as
// VideoRecorder::Open describes it.
std::unique_ptr<VideoRecorder> OpenFfmpegRecorder(const std::filesystem::path& path, int width, int height,
                                                  std::string* error);

}  // namespace emulator

#endif
