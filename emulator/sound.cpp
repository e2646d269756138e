#include "emulator/sound.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace emulator {

int ToneHertz(const card::TunerCard& card) {
    card::Reception reception = card.TunerReception();
    std::uint8_t control = card.control();
    if (reception.station == nullptr || (control & card::kTunerAudio) == 0 || (control & card::kMute) != 0 ||
        card.ExternalInputSelected() || card.demodulator().SoundValue() != reception.station->sound) {
        return 0;
    }
    // At no reception quality nothing of the station's carrier arrives: its
    // tone has no gain, and the hiss is heard only with the tone.
    if (card.TunerSignal().tone <= 0) return 0;
    const auto& stations = card.broadcast().stations();
    auto index = static_cast<int>(reception.station - stations.data());
    return 330 + 55 * (index % 16);  // a rising scale, from E4 on
}

SoundSettings SoundNow(const card::TunerCard& card) {
    SoundSettings settings;
    if (card.ExternalInputSelected()) {
        // The tuner-audio bit chooses the sound: set, the tuner's; clear (as
        // the driver leaves it for the external input), the external input's
        // own, which the mute line silences alike.
        const std::shared_ptr<card::MediaSource>& source = card.external_source();
        std::uint8_t control = card.control();
        if (source != nullptr && source->HasSound() && (control & card::kTunerAudio) == 0 &&
            (control & card::kMute) == 0) {
            settings.media = source;
            settings.tone = 1;
        }
        return settings;
    }
    settings.hertz = ToneHertz(card);
    if (settings.hertz == 0) return settings;
    card::Signal signal = card.TunerSignal();
    settings.tone = signal.tone;
    settings.hiss = signal.hiss;
    settings.seed = card::NoiseSeed(*signal.station, 0);
    if (signal.station->media != nullptr && signal.station->media->HasSound()) settings.media = signal.station->media;
    return settings;
}

void SoundSamples(const SoundSettings& settings, std::uint64_t first_sample, std::int16_t* out, std::size_t count) {
    card::Signal signal;
    signal.tone = settings.tone;
    signal.hiss = settings.hiss;
    if (settings.media == nullptr) {
        card::MixSound(settings.hertz, signal, settings.seed, first_sample, out, count);
        return;
    }
    // The hiss alone, then the media's sound over it at the tone's gain.
    card::MixSound(0, signal, settings.seed, first_sample, out, count);
    std::vector<float> sound(count);
    settings.media->Sound(first_sample + settings.media_offset, card::kSoundRate, sound.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
        double value = out[i] + settings.tone * std::clamp(static_cast<double>(sound[i]), -1.0, 1.0) * card::kSoundAmplitude;
        out[i] = static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
    }
}

}  // namespace emulator
