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
    // missing encoder).
    static std::unique_ptr<VideoRecorder> Open(const std::filesystem::path& path, int width, int height,
                                          std::string* error);
    // Finishes the file if Finish was not called; errors are then lost.
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // The next frame: display memory as it is now, and the frame period's
    // sound, kSamplesPerFrame samples.
    bool AddFrame(const handheld::DisplayMemory& display, const std::int16_t* samples, std::string* error);
    // Flushes both encoders and writes the container's index.
    bool Finish(std::string* error);

    long frames() const;
    const std::filesystem::path& path() const;

    struct State;

private:
    explicit VideoRecorder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace emulator

#endif
