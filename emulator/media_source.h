// Pictures and sound from files for the card's stations and its external
// input, decoded with FFmpeg's libraries: a video file (any container and
// codec FFmpeg reads), a still picture (PNG, JPEG), or a camera (a V4L2
// device, where FFmpeg has its device input).
//
// A file is decoded on demand, in the thread that asks, on the handheld's
// own schedule: the picture for handheld time T is frame floor(T x rate) of
// the file, counted in decoding order from its first frame, looped at its
// end; its sound, resampled and mixed down to one channel, is looped on its
// own. Nothing depends on how fast the host runs, so the same script shows
// the same pictures and plays the same sound on every run. A camera is live:
// each field shows the newest frame it has.
//
// A file that cannot be opened, or whose first picture does not decode, is
// refused with the reason. One that stops decoding later is reported once on
// the standard error and shows no picture from then on (the card draws snow).
#ifndef EMULATOR_MEDIA_SOURCE_H
#define EMULATOR_MEDIA_SOURCE_H

#include <filesystem>
#include <memory>
#include <string>

#include "card/broadcast.h"

namespace emulator {

enum class MediaKind { kVideo, kImage, kInput };  // kInput: a file or a camera at the external input

// Opens `path` (`name` is how the user wrote it, for messages); null with
// the reason in `error`. The program reaches FFmpeg's libraries through its
// media module, loaded at the first file a line-up or option names
// (emulator/modules.h); the tests and benchmarks link it in (media_linked.cpp).
std::shared_ptr<card::MediaSource> OpenMedia(const std::filesystem::path& path, const std::string& name,
                                             MediaKind kind, std::string* error);

// The same, opened at its first use instead (the sample of the built-in
// line-up, so that a run that never tunes to it never loads the decoder): a
// file that cannot be opened then is reported once on the standard error
// and shows snow.
std::shared_ptr<card::MediaSource> OpenMediaLater(const std::filesystem::path& path, const std::string& name,
                                                  MediaKind kind);

// The sample programme the build makes beside the program (a video file with
// sound): the built-in video station's.
std::filesystem::path SampleVideo();

// The decoding itself (media_source.cpp), as OpenMedia describes it.
std::shared_ptr<card::MediaSource> OpenFfmpegMedia(const std::filesystem::path& path, const std::string& name,
                                                   MediaKind kind, std::string* error);

}  // namespace emulator

#endif
