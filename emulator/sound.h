// What the handheld's sound is: the station the tuner receives heard as a
// tone of its own (or its video file's sound), with the hiss of its carrier;
// the external input heard with its file's or camera's sound, if any. The window plays it and a
// recording keeps it, both from the same settings and stream position, so
// they hear the same samples.
#ifndef EMULATOR_SOUND_H
#define EMULATOR_SOUND_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "card/tuner_card.h"

namespace emulator {

// The pitch at which the station now received is heard, or 0 for silence.
// A station is audible while the tuner's audio line is set, the mute line is
// clear, the tuner input is selected and the IF demodulator is set for the
// station's sound standard, and something of the station arrives (a
// reception quality above 0); each station of the line-up has its own pitch.
int ToneHertz(const card::TunerCard& card);

// What the handheld's sound is now: the station's tone (at ToneHertz, 0 for
// none) with its gain, and the hiss of the received carrier, heard on the
// same lines as the tone and not without it.
// A station with a video file (or the external input with a file or camera
// that has sound) is heard with that sound in place of its tone, at the
// tone's gain, its hiss over it alike.
struct SoundSettings {
    int hertz = 0;
    double tone = 0;
    double hiss = 0;
    std::uint32_t seed = 0;  // the station's hiss
    std::shared_ptr<card::MediaSource> media;  // its sound in place of the tone; null: the tone
    // What a stream position is in the media's sound, which counts from
    // handheld time 0: position + media_offset.
    std::uint64_t media_offset = 0;
};
SoundSettings SoundNow(const card::TunerCard& card);
// `count` samples at card::kSoundRate from position `first_sample` of the
// stream; the same settings and position give the same samples.
void SoundSamples(const SoundSettings& settings, std::uint64_t first_sample, std::int16_t* out, std::size_t count);

}  // namespace emulator

#endif
